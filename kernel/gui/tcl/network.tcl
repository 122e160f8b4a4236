# The network canvas: the top-level module's submodules at their positions, scaled to fit,
# with their range circles, trails and the links between them, in the palette's colours.

namespace eval kv::net {
    variable canvas .main.net.c
    variable margin 36
    variable radius 7
    variable rowHeight 40
    variable rowSpacing 110
    # Colours from the palette shared with the map page (kv::net::palette sets them).
    variable colours
    array set colours {link #ffffff linkCasing #000000 outline #111111 playground #b0b0b0 \
        static #ffffff server #808080 other #ff7800}
    # The switches of the tool bar: what, label; and whether each is shown.
    variable switches {links Links trails Trails ranges Ranges labels Labels}
    variable shown
    array set shown {links 1 trails 1 ranges 1 labels 1}
    # Canvas tag of each switch's items.
    variable switchTag
    array set switchTag {links link trails trail ranges range labels label}
    # Playground extent from the model, or {} when the positions' bounding box is used.
    variable playground {}
    # Grow-only bounding box {minX minY maxX maxY} of the positions seen, used without a
    # playground so that the picture does not jump back and forth.
    variable bbox {}
    # Per module id: full name, model position ({} when it has none), canvas position, the
    # canvas items of its shape, label, range circle and trail (by item id: a tag lookup walks
    # every item), its range (0: none), its trail's length and its trail's model points.
    variable name
    variable pos
    variable at
    variable shapeItem
    variable labelItem
    variable rangeItem
    variable trailItem
    variable range
    variable trailLength
    variable trail
    variable ids {}
    # The links as a flat list of id pairs, and their canvas items {casing line} per link.
    variable links {}
    variable linkItems {}
    # Current mapping from model to canvas coordinates.
    variable scale 1.0
    variable offX 0.0
    variable offY 0.0
}

# Sets the colours shared with the map page: a flat list of key and colour.
proc kv::net::palette {pairs} {
    variable colours
    array set colours $pairs
}

# Shows or hides the items of one switch.
proc kv::net::applyShown {what} {
    variable canvas
    variable shown
    variable switchTag
    variable ids
    $canvas itemconfigure $switchTag($what) -state [expr {$shown($what) ? "normal" : "hidden"}]
    # A trail of fewer than two points stays hidden.
    if {$what eq "trails"} {
        foreach id $ids {
            drawTrail $id
        }
    }
    kv::test::pictureChanged
}

proc kv::net::stateOf {what} {
    variable shown
    return [expr {$shown($what) ? "normal" : "hidden"}]
}

# Forgets the previous network. A width or height of 0 means the extent is unknown.
proc kv::net::clear {width height} {
    variable canvas
    variable playground
    variable bbox
    variable ids
    variable links
    variable linkItems
    variable colours
    $canvas delete all
    foreach table {name pos at shapeItem labelItem rangeItem trailItem range trailLength trail} {
        variable $table
        array unset $table
    }
    set ids {}
    set links {}
    set linkItems {}
    set bbox {}
    if {$width > 0 && $height > 0} {
        set playground [list $width $height]
    } else {
        set playground {}
    }
    $canvas create rectangle 0 0 0 0 -outline $colours(playground) -dash {4 4} -tags playground
}

# Adds one module, drawn by its kind: a walking node as a disc in its colour, a static node as
# a white disc ringed in its group's colour, a server as a grey square, anything else as a
# disc. A range above 0 gets a circle, a trail length above 0 a trail.
proc kv::net::add {id fullName colour kind moduleRange moduleTrail} {
    variable canvas
    variable colours
    variable name
    variable pos
    variable at
    variable ids
    variable shapeItem
    variable labelItem
    variable rangeItem
    variable trailItem
    variable range
    variable trailLength
    variable trail
    set name($id) $fullName
    set pos($id) {}
    set at($id) {0 0}
    set range($id) $moduleRange
    set trailLength($id) $moduleTrail
    set trail($id) {}
    lappend ids $id
    if {$moduleRange > 0} {
        set rangeItem($id) [$canvas create oval 0 0 0 0 -outline $colour -fill $colour \
            -stipple gray12 -tags range -state [stateOf ranges]]
    }
    if {$moduleTrail > 0} {
        set trailItem($id) [$canvas create line 0 0 0 0 -fill $colour -width 2 -tags trail \
            -state hidden]
    }
    switch -- $kind {
        static {
            set shapeItem($id) [$canvas create oval 0 0 0 0 -fill $colours(static) \
                -outline $colour -width 3 -tags node]
        }
        server {
            set shapeItem($id) [$canvas create rectangle 0 0 0 0 -fill $colours(server) \
                -outline $colours(outline) -width 2 -tags node]
        }
        default {
            set shapeItem($id) [$canvas create oval 0 0 0 0 -fill $colour \
                -outline $colours(outline) -tags node]
        }
    }
    set labelItem($id) [$canvas create text 0 0 -text $fullName -anchor n \
        -font TkSmallCaptionFont -tags label -state [stateOf labels]]
    restack
}

# Bottom to top: the playground, range circles, trails, links, then nodes and labels.
proc kv::net::restack {} {
    variable canvas
    foreach tag {link trail range playground} {
        $canvas lower $tag
    }
}

# Takes the links as a flat list of id pairs {a b a c ...} and draws each as a light line in a
# dark casing, as the map page does; items are reused from one refresh to the next.
proc kv::net::setLinks {pairs} {
    variable canvas
    variable links
    variable linkItems
    variable colours
    set links $pairs
    set wanted [expr {[llength $pairs] / 2}]
    set state [stateOf links]
    while {[llength $linkItems] < $wanted} {
        set casing [$canvas create line 0 0 0 0 -fill $colours(linkCasing) -width 5 \
            -stipple gray50 -tags link -state $state]
        set line [$canvas create line 0 0 0 0 -fill $colours(link) -width 2 -tags link \
            -state $state]
        lappend linkItems [list $casing $line]
    }
    while {[llength $linkItems] > $wanted} {
        $canvas delete {*}[lindex $linkItems end]
        set linkItems [lrange $linkItems 0 end-1]
    }
    if {[llength $linkItems]} {
        $canvas lower link node
    }
    drawLinks
}

proc kv::net::drawLinks {} {
    variable canvas
    variable links
    variable linkItems
    variable at
    set k 0
    foreach {a b} $links {
        if {![info exists at($a)] || ![info exists at($b)]} continue
        lassign [lindex $linkItems $k] casing line
        $canvas coords $casing {*}$at($a) {*}$at($b)
        $canvas coords $line {*}$at($a) {*}$at($b)
        incr k
    }
}

# Redraws a module's trail from its model points.
proc kv::net::drawTrail {id} {
    variable canvas
    variable trailItem
    variable trail
    variable scale
    variable offX
    variable offY
    if {![info exists trailItem($id)]} {
        return
    }
    if {[llength $trail($id)] < 4} {
        $canvas itemconfigure $trailItem($id) -state hidden
        return
    }
    set points {}
    foreach {x y} $trail($id) {
        lappend points [expr {$offX + $x * $scale}] [expr {$offY + $y * $scale}]
    }
    $canvas coords $trailItem($id) $points
    $canvas itemconfigure $trailItem($id) -state [stateOf trails]
}

proc kv::net::extendTrail {id x y} {
    variable trail
    variable trailLength
    if {$trailLength($id) <= 0} {
        return
    }
    lappend trail($id) $x $y
    set excess [expr {[llength $trail($id)] - 2 * $trailLength($id)}]
    if {$excess > 0} {
        set trail($id) [lrange $trail($id) $excess end]
    }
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
        if {$new ne {}} {
            extendTrail $id $x $y
            if {[growBounds $x $y]} {
                set relayoutNeeded 1
            }
        }
        lappend moved $id
    }
    if {$relayoutNeeded} {
        relayout
    } else {
        foreach id $moved {
            place $id
            drawTrail $id
        }
        drawLinks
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
        drawTrail $id
    }
    layoutRows $row $perRow [expr {$height - $reserved + $rowHeight / 2}]
    drawLinks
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
    variable rangeItem
    variable range
    variable scale
    lassign $at($id) oldX oldY
    set at($id) [list $cx $cy]
    $canvas coords $shapeItem($id) [expr {$cx - $radius}] [expr {$cy - $radius}] \
        [expr {$cx + $radius}] [expr {$cy + $radius}]
    if {[info exists rangeItem($id)]} {
        set r [expr {$range($id) * $scale}]
        $canvas coords $rangeItem($id) [expr {$cx - $r}] [expr {$cy - $r}] [expr {$cx + $r}] \
            [expr {$cy + $r}]
    }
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
