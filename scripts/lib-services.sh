# Sourced by the scripts that run the services: makes a work directory ($work) with a pipe
# directory any local user can use ($KESTRANE_PIPE_DIR), stops every process started with
# `start` and removes the work directory when the script ends, also on failure.
#   WORK_PREFIX names the work directory (/tmp/pellorin-XXXXXX by default).
work=$(mktemp -d "${WORK_PREFIX:-/tmp/pellorin}-XXXXXX")
chmod 755 "$work"
export KESTRANE_PIPE_DIR=$work/pipes
mkdir -m 1777 "$KESTRANE_PIPE_DIR"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

# Starts a background command whose first line on standard output says it is ready
# (a line with "listening", or with $READY), and prints that line after the command's name.
start() {
    local name=$1; shift
    "$@" >"$work/$name.out" 2>"$work/$name.err" &
    pids+=($!)
    for _ in $(seq 100); do
        if grep -q "${READY:-listening}" "$work/$name.out" 2>/dev/null; then
            head -n 1 "$work/$name.out" | sed "s/^/$name: /"
            return
        fi
        kill -0 "${pids[-1]}" 2>/dev/null || break
        sleep 0.1
    done
    echo "$name did not start:" >&2
    cat "$work/$name.err" >&2
    exit 1
}
