# Test hook: writes the window's state as JSON to a file, so tests can check what is drawn.

namespace eval kv::test {
    variable path ""
    # More than one line of the log pane, so the tail always spans one of its own line breaks.
    variable logTailChars 1200
}

proc kv::test::enable {file} {
    variable path
    set path $file
}

# The picture changed outside a refresh (a resized window): dump once the window is idle.
proc kv::test::pictureChanged {} {
    variable path
    variable pending
    if {$path ne "" && ![info exists pending]} {
        set pending [after idle kv::test::dumpPending]
    }
}

proc kv::test::dumpPending {} {
    variable pending
    unset pending
    dump
}

proc kv::test::json {text} {
    set escaped [string map {\\ \\\\ \" \\\" \n \\n \r \\r \t \\t} $text]
    # Remaining control characters as \u escapes.
    set result ""
    foreach char [split $escaped ""] {
        if {[scan $char %c] < 0x20} {
            append result [format "\\u%04x" [scan $char %c]]
        } else {
            append result $char
        }
    }
    return "\"$result\""
}

proc kv::test::object {pairs} {
    set fields {}
    foreach {key value} $pairs {
        lappend fields "[json $key]:$value"
    }
    return "\{[join $fields ,]\}"
}

proc kv::test::numbers {values} {
    return "\[[join $values ,]\]"
}

proc kv::test::modules {} {
    set entries {}
    foreach id $kv::net::ids {
        set model $kv::net::pos($id)
        lassign $model x y
        set placed [expr {$model ne {} ? "true" : "false"}]
        if {$model eq {}} {
            set x null
            set y null
        }
        set shape $kv::net::shapeItem($id)
        lassign [.main.net.c coords $shape] x0 y0 x1 y1
        lappend entries [object [list id $id name [json $kv::net::name($id)] placed $placed \
            x $x y $y cx [expr {($x0 + $x1) / 2.0}] cy [expr {($y0 + $y1) / 2.0}] \
            fill [json [.main.net.c itemcget $shape -fill]] \
            outline [json [.main.net.c itemcget $shape -outline]] \
            range $kv::net::range($id) trailPoints [expr {[llength $kv::net::trail($id)] / 2}]]]
    }
    return "\[[join $entries ,]\]"
}

proc kv::test::bubbles {} {
    set entries {}
    foreach id $kv::bubble::shown {
        set item [.main.net.c find withtag bt$id]
        lassign [.main.net.c coords $item] cx cy
        lappend entries [object [list id $id name [json $kv::net::name($id)] \
            text [json [.main.net.c itemcget $item -text]] cx $cx cy $cy]]
    }
    return "\[[join $entries ,]\]"
}

# Screen rectangle {x y width height} of each control, for clicking it with a real pointer.
proc kv::test::buttons {} {
    set pairs {}
    foreach {name label} $kv::buttons {
        set w .bar.$name
        lappend pairs $name [numbers [list [winfo rootx $w] [winfo rooty $w] [winfo width $w] \
            [winfo height $w] [expr {[$w instate disabled] ? 0 : 1}]]]
    }
    return [object $pairs]
}

# Canvas items of a tag that are drawn (not hidden).
proc kv::test::visible {tag} {
    set count 0
    foreach item [.main.net.c find withtag $tag] {
        if {[.main.net.c itemcget $item -state] ne "hidden"} {
            incr count
        }
    }
    return $count
}

# Screen rectangle {x y width height} of each switch, and whether it is on.
proc kv::test::switches {} {
    set pairs {}
    foreach {what label} $kv::net::switches {
        set w .bar.show$what
        lappend pairs $what [numbers [list [winfo rootx $w] [winfo rooty $w] [winfo width $w] \
            [winfo height $w] $kv::net::shown($what)]]
    }
    return [object $pairs]
}

proc kv::test::dump {} {
    variable path
    variable logTailChars
    if {$path eq ""} {
        return
    }
    set c .main.net.c
    set document [object [list \
        state [json $kv::status(stateName)] \
        time $kv::status(simTime) \
        events $kv::status(eventCount) \
        next [json $kv::status(next)] \
        title [json [wm title .]] \
        canvas [numbers [list [winfo width $c] [winfo height $c]]] \
        playground [numbers [$c coords playground]] \
        buttons [buttons] \
        modules [modules] \
        bubbles [bubbles] \
        links [numbers $kv::net::links] \
        drawn [object [list links [visible link] trails [visible trail] ranges [visible range] \
            labels [visible label]]] \
        switches [switches] \
        logChars $kv::log::count \
        logTail [json [kv::log::tail $logTailChars]]]]
    set temporary "$path.tmp"
    set channel [open $temporary w]
    fconfigure $channel -encoding utf-8
    puts $channel $document
    close $channel
    file rename -force $temporary $path
}
