# Bubbles: a module's note shown in a balloon over it for a short wall-clock time.

namespace eval kv::bubble {
    variable canvas .main.net.c
    variable lifetimeMs 2000
    variable fadeMs 1400
    # Beyond this many balloons at once the oldest go, so the newest stay readable.
    variable maxShown 16
    variable maxChars 160
    variable wrapWidth 220
    # Module ids with a balloon, oldest first, and their pending timers.
    variable shown {}
    variable timers
}

# Shows text over module id; a module's newer note replaces its older one.
proc kv::bubble::show {id text} {
    variable canvas
    variable shown
    variable timers
    variable maxShown
    variable maxChars
    variable wrapWidth
    variable lifetimeMs
    variable fadeMs
    if {![kv::net::exists $id]} {
        return
    }
    remove $id
    if {[string length $text] > $maxChars} {
        set text "[string range $text 0 [expr {$maxChars - 2}]]\u2026"
    }
    lassign [kv::net::anchorOf $id] x y
    set tags [list bubble b$id]
    set label [$canvas create text $x [expr {$y - 10}] -text $text -anchor s \
        -width $wrapWidth -justify center -font TkSmallCaptionFont -fill black \
        -tags [concat $tags bubbletext bt$id]]
    lassign [$canvas bbox $label] x0 y0 x1 y1
    if {$y0 < 4} {
        $canvas move $label 0 [expr {4 - $y0}]
        lassign [$canvas bbox $label] x0 y0 x1 y1
    }
    $canvas create rectangle [expr {$x0 - 4}] [expr {$y0 - 3}] [expr {$x1 + 4}] \
        [expr {$y1 + 3}] -fill #ffffe0 -outline #606060 -tags [concat $tags bubblebox bb$id]
    $canvas create line $x [expr {$y1 + 3}] $x $y -fill #606060 -tags [concat $tags bubbleline]
    $canvas raise bb$id
    $canvas raise bt$id
    lappend shown $id
    set timers($id) [list [after $fadeMs [list kv::bubble::fade $id]] \
        [after $lifetimeMs [list kv::bubble::remove $id]]]
    while {[llength $shown] > $maxShown} {
        remove [lindex $shown 0]
    }
}

# An older balloon turns pale, so the eye goes to the newer ones.
proc kv::bubble::fade {id} {
    variable canvas
    $canvas itemconfigure bt$id -fill #909090
    $canvas itemconfigure bb$id -fill #f4f4ec -outline #b0b0b0
}

proc kv::bubble::remove {id} {
    variable canvas
    variable shown
    variable timers
    if {[info exists timers($id)]} {
        foreach timer $timers($id) {
            after cancel $timer
        }
        unset timers($id)
    }
    $canvas delete b$id
    set index [lsearch -exact $shown $id]
    if {$index >= 0} {
        set shown [lreplace $shown $index $index]
    }
}

proc kv::bubble::isShown {id} {
    variable timers
    return [info exists timers($id)]
}

proc kv::bubble::clear {} {
    variable shown
    foreach id $shown {
        remove $id
    }
}
