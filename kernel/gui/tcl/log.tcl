# The log pane: the log stream as the model writes it, capped by characters.
#
# Model texts often carry no line break, and the text widget lays out a whole logical line
# whenever it changes, so a line that grew without end would make every append slower. The
# pane therefore breaks a line after maxLine characters with a "soft" newline of its own,
# tagged softbreak; copying and the test hook leave those out, so the text is the model's.

namespace eval kv::log {
    variable widget .main.log.t
    variable cap 100000
    variable maxLine 1000
    # Characters in the pane, soft breaks included, and in its last logical line.
    variable count 0
    variable lineChars 0
}

proc kv::log::setup {} {
    variable widget
    bind $widget <<Copy>> {kv::log::copy; break}
    selection handle -selection PRIMARY $widget kv::log::primarySelection
}

proc kv::log::setCap {chars} {
    variable cap
    set cap $chars
}

# Appends text and drops the oldest characters beyond the cap. The view follows the end only
# while it is already there, so a user reading older text is not pulled away.
proc kv::log::add {text} {
    variable widget
    variable cap
    variable count
    set atEnd [expr {[lindex [$widget yview] 1] >= 0.999}]
    $widget configure -state normal
    set lines [split $text "\n"]
    set last [expr {[llength $lines] - 1}]
    set index 0
    foreach line $lines {
        insertLine $line
        if {$index < $last} {
            insertBreak "\n" {}
        }
        incr index
    }
    if {$count > $cap} {
        $widget delete 1.0 "1.0 + [expr {$count - $cap}] chars"
        set count $cap
    }
    $widget configure -state disabled
    if {$atEnd} {
        $widget see end
    }
}

# Inserts text without line breaks into the last line, breaking it softly where it gets long.
proc kv::log::insertLine {line} {
    variable widget
    variable maxLine
    variable lineChars
    variable count
    while {$lineChars + [string length $line] > $maxLine} {
        set room [expr {$maxLine - $lineChars}]
        $widget insert end [string range $line 0 [expr {$room - 1}]]
        incr count $room
        insertBreak "\n" softbreak
        set line [string range $line $room end]
    }
    $widget insert end $line
    incr count [string length $line]
    incr lineChars [string length $line]
}

proc kv::log::insertBreak {newline tag} {
    variable widget
    variable lineChars
    variable count
    $widget insert end $newline $tag
    incr count
    set lineChars 0
}

proc kv::log::clear {} {
    variable widget
    variable count
    variable lineChars
    $widget configure -state normal
    $widget delete 1.0 end
    $widget configure -state disabled
    set count 0
    set lineChars 0
}

# The text between two indices as the model wrote it: without the soft breaks.
proc kv::log::modelText {from to} {
    variable widget
    set result ""
    set start [$widget index $from]
    set stop [$widget index $to]
    foreach {breakStart breakEnd} [$widget tag ranges softbreak] {
        if {[$widget compare $breakEnd <= $start]} continue
        if {[$widget compare $breakStart >= $stop]} break
        append result [$widget get $start $breakStart]
        set start $breakEnd
    }
    if {[$widget compare $start < $stop]} {
        append result [$widget get $start $stop]
    }
    return $result
}

proc kv::log::selectedText {} {
    variable widget
    if {[$widget tag ranges sel] eq {}} {
        return ""
    }
    return [modelText sel.first sel.last]
}

proc kv::log::copy {} {
    set text [selectedText]
    if {$text ne ""} {
        clipboard clear
        clipboard append -- $text
    }
}

proc kv::log::primarySelection {offset maxChars} {
    return [string range [selectedText] $offset [expr {$offset + $maxChars - 1}]]
}

# The last chars characters of the pane as the model wrote them.
proc kv::log::tail {chars} {
    variable widget
    return [modelText "end - 1 chars - $chars chars" "end - 1 chars"]
}
