# Sourced by scripts: one Wine session around a group of Windows programs.
#
# A keeper program holds the session open. Wine's background processes are
# started for it and inherit its output (a log file), not the output of a test
# that some reader, such as ctest, waits on to close.
#
#   wine_session_start BUILD-DIR   prefix BUILD-DIR/wine-prefix, keeper BUILD-DIR/wine_keeper.exe,
#                                  logs BUILD-DIR/wine-*.log; non-zero when Wine does not run
#   wine_session_end [kill]        ends the keeper by its pid, waits for the server to go
#                                  (kills it with "kill", or when waiting takes too long)
# After a start, "$wine_run" "$wine_prefix" PROGRAM ARGS... runs a program in the session.

wine_run="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/run"
wine_prefix=""
wine_keeper_pid=""

wine_session_start() {
    local dir=$1
    wine_prefix="$dir/wine-prefix"
    if ! timeout --kill-after=10 300 "$wine_run" "$wine_prefix" --init </dev/null >"$dir/wine-init.log" 2>&1; then
        echo "Wine prefix could not be created (see $dir/wine-init.log)" >&2
        return 1
    fi
    if [[ ! -f $dir/wine_keeper.exe ]]; then
        echo "no $dir/wine_keeper.exe: build the wine_keeper target" >&2
        return 1
    fi
    # Started as wine itself (no retrying wrapper), so that its pid is the keeper's.
    ATTRCLIENT_WINE_NO_RETRY=1 "$wine_run" "$wine_prefix" "$dir/wine_keeper.exe" </dev/null >"$dir/wine-keeper.log" 2>&1 &
    wine_keeper_pid=$!
    # One program run to its end: the session is up before the first real one.
    if ! timeout --kill-after=10 120 "$wine_run" "$wine_prefix" cmd.exe /c exit 0 \
        </dev/null >"$dir/wine-start.log" 2>&1; then
        echo "Wine does not start programs (see $dir/wine-start.log)" >&2
        return 1
    fi
}

wine_session_end() {
    [[ -n $wine_prefix ]] || return 0
    if [[ -n $wine_keeper_pid ]]; then
        kill "$wine_keeper_pid" 2>/dev/null
        wait "$wine_keeper_pid" 2>/dev/null
        wine_keeper_pid=""
    fi
    if [[ ${1:-} == kill ]] || ! timeout 60 "$wine_run" "$wine_prefix" --server -w </dev/null >/dev/null 2>&1; then
        timeout 60 "$wine_run" "$wine_prefix" --server -k </dev/null >/dev/null 2>&1
    fi
    wine_prefix=""
    return 0
}
