# The main window: the run controls, the status line, the network canvas and the log pane.

namespace eval kv {
    # Which buttons a state enables; every other button is disabled.
    variable enabledIn
    array set enabledIn {
        running {pause stop restart}
        paused  {run step stop restart}
        stepping {}
        finished {restart}
        starting {}
    }
    variable buttons {run Run pause Pause step Step stop Stop restart Restart}
}

# A failing callback of the window is reported, not shown in a dialog that would stop the run.
proc kv::backgroundError {message options} {
    puts stderr "gui: background error: [dict get $options -errorinfo]"
}
interp bgerror {} kv::backgroundError

# Builds the window. Every control calls the command kv::control, which the program defines.
proc kv::buildWindow {title} {
    variable buttons
    wm title . $title
    wm geometry . 1000x760
    wm minsize . 480 360
    wm protocol . WM_DELETE_WINDOW {kv::control quit}

    ttk::frame .bar -padding 4
    foreach {name label} $buttons {
        ttk::button .bar.$name -text $label -width 8 -command [list kv::control $name]
        pack .bar.$name -side left -padx 2
    }
    ttk::label .bar.state -textvariable kv::status(state) -width 10 -anchor e
    pack .bar.state -side right -padx 6
    # What the network canvas draws besides the nodes.
    foreach {what label} $kv::net::switches {
        ttk::checkbutton .bar.show$what -text $label -variable kv::net::shown($what) \
            -command [list kv::net::applyShown $what]
        pack .bar.show$what -side right -padx 2
    }

    ttk::frame .info -padding {6 0 6 4}
    ttk::label .info.time -textvariable kv::status(time) -width 22 -anchor w
    ttk::label .info.events -textvariable kv::status(events) -width 18 -anchor w
    ttk::label .info.next -textvariable kv::status(next) -anchor w
    pack .info.time .info.events -side left
    pack .info.next -side left -fill x -expand 1

    ttk::panedwindow .main -orient vertical
    ttk::frame .main.net
    canvas .main.net.c -background white -highlightthickness 0 -width 960 -height 560
    pack .main.net.c -fill both -expand 1
    ttk::frame .main.log
    text .main.log.t -wrap char -height 8 -state disabled -font TkFixedFont \
        -yscrollcommand {.main.log.sb set}
    ttk::scrollbar .main.log.sb -orient vertical -command {.main.log.t yview}
    pack .main.log.sb -side right -fill y
    pack .main.log.t -side left -fill both -expand 1
    .main add .main.net -weight 4
    .main add .main.log -weight 1

    pack .bar -side top -fill x
    pack .info -side top -fill x
    pack .main -side top -fill both -expand 1

    bind .main.net.c <Configure> kv::net::relayout
    kv::log::setup
    kv::setStatus 0 0 "" starting
}

proc kv::setTitle {title} {
    wm title . $title
}

# Shows the simulation time, the event count, the next event and the run state, and enables
# the controls that make sense in that state.
proc kv::setStatus {time events next state} {
    variable status
    variable enabledIn
    variable buttons
    set status(time) "Time: [format %.3f $time] s"
    set status(events) "Events: $events"
    set status(next) "Next: $next"
    set status(state) $state
    set status(stateName) $state
    set status(simTime) $time
    set status(eventCount) $events
    foreach {name label} $buttons {
        if {$name in $enabledIn($state)} {
            .bar.$name state !disabled
        } else {
            .bar.$name state disabled
        }
    }
}
