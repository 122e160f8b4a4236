# The network canvas: the top-level module's submodules at their positions, scaled to fit.

namespace eval kv::net {
    variable canvas .main.net.c
    variable margin 36
    variable radius 7
    variable rowHeight 40
    variable rowSpacing 110
    variable palette {#1f77b4 #d62728 #2ca02c #ff7f0e #9467bd #8c564b #e377c2 #17becf \
        #bcbd22 #7f7f7f}
    # Playground extent from the model, or {} when the positions' bounding box is used.
    variable playground {}
    # Grow-only bounding box {minX minY maxX maxY} of the positions seen, used without a
    # playground so that the picture does not jump back and forth.
    variable bbox {}
    # Per module id: full name, model position ({} when it has none), canvas position, and
    # the canvas items of its shape and label (by item id: a tag lookup walks every item).
    variable name
    variable pos
    variable at
    variable shapeItem
    variable labelItem
    variable ids {}
    # Current mapping from model to canvas coordinates.
    variable scale 1.0
    variable offX 0.0
    variable offY 0.0
}

# Forgets the previous network. A width or height of 0 means the extent is unknown.
proc kv::net::clear {width height} {
    variable canvas
    variable playground
    variable bbox
    variable name
    variable pos
    variable at
    variable ids
    variable shapeItem
    variable labelItem
    $canvas delete all
    array unset name
    array unset pos
    array unset at
    array unset shapeItem
    array unset labelItem
    set ids {}
    set bbox {}
    if {$width > 0 && $height > 0} {
        set playground [list $width $height]
    } else {
        set playground {}
    }
    $canvas create rectangle 0 0 0 0 -outline #b0b0b0 -dash {4 4} -tags playground
}

# Adds one module: a circle for an element of a module vector, a square for a single module,
# coloured after its vector's name.
proc kv::net::add {id fullName baseName isVector} {
    variable canvas
    variable name
    variable pos
    variable at
    variable ids
    variable shapeItem
    variable labelItem
    set name($id) $fullName
    set pos($id) {}
    set at($id) {0 0}
    lappend ids $id
    set colour [colourFor $baseName]
    set shape [expr {$isVector ? "oval" : "rectangle"}]
    set shapeItem($id) [$canvas create $shape 0 0 0 0 -fill $colour -outline black -tags node]
    set labelItem($id) [$canvas create text 0 0 -text $fullName -anchor n \
        -font TkSmallCaptionFont -tags label]
}

proc kv::net::colourFor {baseName} {
    variable palette
    set hash 0
    foreach char [split $baseName ""] {
        set hash [expr {($hash * 31 + [scan $char %c]) & 0xffffff}]
    }
    return [lindex $palette [expr {$hash % [llength $palette]}]]
}

# Takes new model positions as a flat list {id x y id x y ...}; an empty x or y means the
# module has no position. Only the changed modules are moved, unless the scale must change.
proc kv::net::move {changes} {
    variable pos
    set relayoutNeeded 0
    set moved {}
    foreach {id x y} $changes {
        if {![info exists pos($id)]} continue
        if {$x eq "" || $y eq ""} {
            set new {}
        } else {
            set new [list $x $y]
        }
        if {($new eq {}) != ($pos($id) eq {})} {
            set relayoutNeeded 1
        }
        set pos($id) $new
        if {$new ne {} && [growBounds $x $y]} {
            set relayoutNeeded 1
        }
        lappend moved $id
    }
    if {$relayoutNeeded} {
        relayout
    } else {
        foreach id $moved {
            place $id
        }
    }
}

# Widens the bounding box to hold (x, y); true when it changed. Not used with a playground.
proc kv::net::growBounds {x y} {
    variable playground
    variable bbox
    if {$playground ne {}} {
        return 0
    }
    if {$bbox eq {}} {
        set bbox [list $x $y $x $y]
        return 1
    }
    lassign $bbox x0 y0 x1 y1
    set grown [list [expr {min($x0, $x)}] [expr {min($y0, $y)}] \
        [expr {max($x1, $x)}] [expr {max($y1, $y)}]]
    if {$grown eq $bbox} {
        return 0
    }
    set bbox $grown
    return 1
}

# The model area {minX minY width height} that must fit the canvas.
proc kv::net::extent {} {
    variable playground
    variable bbox
    if {$playground ne {}} {
        return [list 0 0 {*}$playground]
    }
    if {$bbox eq {}} {
        return {0 0 1 1}
    }
    lassign $bbox x0 y0 x1 y1
    return [list $x0 $y0 [expr {max($x1 - $x0, 1)}] [expr {max($y1 - $y0, 1)}]]
}

proc kv::net::unplaced {} {
    variable ids
    variable pos
    set result {}
    foreach id $ids {
        if {$pos($id) eq {}} {
            lappend result $id
        }
    }
    return $result
}

# Recomputes the scale for the canvas size (keeping the aspect ratio) and moves everything.
proc kv::net::relayout {} {
    variable canvas
    variable margin
    variable rowHeight
    variable rowSpacing
    variable scale
    variable offX
    variable offY
    variable ids
    variable pos
    set width [winfo width $canvas]
    set height [winfo height $canvas]
    set row [unplaced]
    set perRow [expr {max(1, ($width - 2 * $margin) / $rowSpacing + 1)}]
    set rows [expr {([llength $row] + $perRow - 1) / $perRow}]
    set reserved [expr {$rows * $rowHeight}]
    set areaW [expr {max($width - 2 * $margin, 1)}]
    set areaH [expr {max($height - 2 * $margin - $reserved, 1)}]
    lassign [extent] minX minY extW extH
    set scale [expr {min($areaW / double($extW), $areaH / double($extH))}]
    set offX [expr {$margin + ($areaW - $extW * $scale) / 2.0 - $minX * $scale}]
    set offY [expr {$margin + ($areaH - $extH * $scale) / 2.0 - $minY * $scale}]
    $canvas coords playground [expr {$offX + $minX * $scale}] [expr {$offY + $minY * $scale}] \
        [expr {$offX + ($minX + $extW) * $scale}] [expr {$offY + ($minY + $extH) * $scale}]
    foreach id $ids {
        if {$pos($id) ne {}} {
            place $id
        }
    }
    layoutRows $row $perRow [expr {$height - $reserved + $rowHeight / 2}]
    kv::test::pictureChanged
}

# Puts the modules without a position in rows along the bottom edge, perRow to a row, the
# first row at height y.
proc kv::net::layoutRows {row perRow y} {
    variable margin
    variable rowHeight
    variable rowSpacing
    set index 0
    foreach id $row {
        set column [expr {$index % $perRow}]
        set line [expr {$index / $perRow}]
        moveTo $id [expr {$margin + $column * $rowSpacing}] [expr {$y + $line * $rowHeight}]
        incr index
    }
}

proc kv::net::place {id} {
    variable pos
    variable scale
    variable offX
    variable offY
    if {$pos($id) eq {}} {
        return
    }
    lassign $pos($id) x y
    moveTo $id [expr {$offX + $x * $scale}] [expr {$offY + $y * $scale}]
}

proc kv::net::moveTo {id cx cy} {
    variable canvas
    variable radius
    variable at
    variable shapeItem
    variable labelItem
    lassign $at($id) oldX oldY
    set at($id) [list $cx $cy]
    $canvas coords $shapeItem($id) [expr {$cx - $radius}] [expr {$cy - $radius}] \
        [expr {$cx + $radius}] [expr {$cy + $radius}]
    $canvas coords $labelItem($id) $cx [expr {$cy + $radius + 1}]
    if {[kv::bubble::isShown $id]} {
        $canvas move b$id [expr {$cx - $oldX}] [expr {$cy - $oldY}]
    }
}

# The canvas point just above a module's shape, where its bubble points to.
proc kv::net::anchorOf {id} {
    variable at
    variable radius
    lassign $at($id) cx cy
    return [list $cx [expr {$cy - $radius - 2}]]
}

proc kv::net::exists {id} {
    variable name
    return [info exists name($id)]
}
