#!/usr/bin/env bash
# The kernel-mode reference driver (attrdrv.sys) as a kernel service of a Wine
# prefix. Run it, or source it for its functions:
#
#   driver_service.bash start PREFIX SYS-FILE   copy the driver into the prefix's
#       system32\drivers, create the demand-start service "attrdrv" (once), start it,
#       wait until it runs
#   driver_service.bash stop PREFIX             stop it and wait until it has stopped;
#       fails, saying so, when it was not running (its host died, or it never started)
#   driver_service.bash state PREFIX            print the service's state (RUNNING,
#       STOPPED, ...), or NONE when the service does not exist
#
# A demand-start driver lives only while a Wine session does: start it inside one
# (see session.bash). Every Wine call runs with a time limit and its output in
# PREFIX.attrdrv.log, so that a hung or dead driver host fails a step instead of
# hanging it, and no Wine process inherits the caller's output.

attrdrv_service=attrdrv
attrdrv_run="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/run"
attrdrv_step_timeout=${ATTRDRV_STEP_TIMEOUT:-60}

# attrdrv_wine PREFIX PROGRAM ARGS...: runs a Wine program, output to the log.
attrdrv_wine() {
    local prefix=$1
    shift
    printf '$ %s\n' "$*" >>"$prefix.attrdrv.log"
    timeout --kill-after=10 "$attrdrv_step_timeout" "$attrdrv_run" "$prefix" "$@" \
        </dev/null >>"$prefix.attrdrv.log" 2>&1
}

attrdrv_state() {
    local prefix=$1 text
    # Through a file, not a pipe: a Wine process started by this call could
    # hold a pipe open long after sc has gone.
    timeout --kill-after=10 "$attrdrv_step_timeout" "$attrdrv_run" "$prefix" sc query "$attrdrv_service" \
        </dev/null >"$prefix.attrdrv.state" 2>/dev/null
    text=$(tr -d '\r' <"$prefix.attrdrv.state")
    if [[ $text =~ STATE[[:space:]]*:[[:space:]]*[0-9]+[[:space:]]+([A-Z_]+) ]]; then
        echo "${BASH_REMATCH[1]}"
    else
        echo NONE
    fi
}

# attrdrv_wait_for PREFIX STATE: polls for up to the step limit.
attrdrv_wait_for() {
    local prefix=$1 wanted=$2 deadline=$((SECONDS + attrdrv_step_timeout)) state
    while :; do
        state=$(attrdrv_state "$prefix")
        [[ $state == "$wanted" ]] && return 0
        if [[ $SECONDS -ge $deadline ]]; then
            echo "attrdrv: still $state after ${attrdrv_step_timeout}s, expected $wanted (see $prefix.attrdrv.log)" >&2
            return 1
        fi
        sleep 0.2
    done
}

attrdrv_start() {
    local prefix=$1 sys=$2
    if [[ ! -f $sys ]]; then
        echo "attrdrv: no driver file $sys" >&2
        return 1
    fi
    if [[ ! -f $prefix/.initialised ]]; then
        "$attrdrv_run" "$prefix" --init </dev/null >>"$prefix.attrdrv.log" 2>&1 || {
            echo "attrdrv: the Wine prefix $prefix could not be made" >&2
            return 1
        }
    fi
    local drivers="$prefix/drive_c/windows/system32/drivers"
    mkdir -p "$drivers"
    # A driver loaded from an older copy keeps running: replace the file only
    # while it is stopped.
    local state
    state=$(attrdrv_state "$prefix")
    if [[ $state == RUNNING ]]; then
        if cmp -s "$sys" "$drivers/attrdrv.sys"; then
            return 0
        fi
        attrdrv_stop "$prefix" || return 1
        state=STOPPED
    fi
    cp "$sys" "$drivers/attrdrv.sys" || return 1
    if [[ $state == NONE ]]; then
        # The image path must be absolute; a relative one fails to start (1114).
        attrdrv_wine "$prefix" sc create "$attrdrv_service" type= kernel start= demand \
            binpath= 'C:\windows\system32\drivers\attrdrv.sys' || {
            echo "attrdrv: sc create failed (see $prefix.attrdrv.log)" >&2
            return 1
        }
    fi
    attrdrv_wine "$prefix" sc start "$attrdrv_service" || {
        echo "attrdrv: sc start failed (see $prefix.attrdrv.log)" >&2
        return 1
    }
    attrdrv_wait_for "$prefix" RUNNING
}

attrdrv_stop() {
    local prefix=$1 state
    state=$(attrdrv_state "$prefix")
    if [[ $state != RUNNING ]]; then
        echo "attrdrv: the driver is not running (state $state): its host died, or it was never started" >&2
        return 1
    fi
    attrdrv_wine "$prefix" sc stop "$attrdrv_service" || {
        echo "attrdrv: sc stop failed; a driver whose host died cannot be stopped (see $prefix.attrdrv.log)" >&2
        return 1
    }
    attrdrv_wait_for "$prefix" STOPPED
}

if [[ ${BASH_SOURCE[0]} == "$0" ]]; then
    set -uo pipefail
    command=${1:-}
    case $command in
    start)
        [[ $# -eq 3 ]] || { echo "usage: $0 start PREFIX SYS-FILE" >&2; exit 2; }
        attrdrv_start "$2" "$3"
        ;;
    stop)
        [[ $# -eq 2 ]] || { echo "usage: $0 stop PREFIX" >&2; exit 2; }
        attrdrv_stop "$2"
        ;;
    state)
        [[ $# -eq 2 ]] || { echo "usage: $0 state PREFIX" >&2; exit 2; }
        attrdrv_state "$2"
        ;;
    *)
        echo "usage: $0 start PREFIX SYS-FILE | stop PREFIX | state PREFIX" >&2
        exit 2
        ;;
    esac
fi
