# The log pane: the log stream as the model writes it, capped by characters.

namespace eval kv::log {
    variable widget .main.log.t
    variable cap 100000
    variable count 0
}

proc kv::log::setCap {chars} {
    variable cap
    set cap $chars
}

# Appends text and drops the oldest characters beyond the cap. The view follows the end only
# while it is already there, so a user reading older text is not pulled away.
proc kv::log::append {text} {
    variable widget
    variable cap
    variable count
    set atEnd [expr {[lindex [$widget yview] 1] >= 0.999}]
    $widget configure -state normal
    $widget insert end $text
    incr count [string length $text]
    if {$count > $cap} {
        $widget delete 1.0 "1.0 + [expr {$count - $cap}] chars"
        set count $cap
    }
    $widget configure -state disabled
    if {$atEnd} {
        $widget see end
    }
}

proc kv::log::clear {} {
    variable widget
    variable count
    $widget configure -state normal
    $widget delete 1.0 end
    $widget configure -state disabled
    set count 0
}

# The last chars characters of the pane, without the text widget's closing newline.
proc kv::log::tail {chars} {
    variable widget
    return [$widget get "end - 1 chars - $chars chars" "end - 1 chars"]
}
