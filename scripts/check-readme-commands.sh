#!/usr/bin/env bash
# Checks, cheaply, that the build commands README.md shows work on this host:
#   check-readme-commands.sh [README]
# - each configure command (`cmake --preset P [OPTION...]`) configures, with the options
#   shown, in a scratch directory of its own (the preset's own build tree is left alone);
# - each build command (`cmake --build --preset P [--target T...]`) names a build preset that
#   exists and targets that its configured tree has;
# - each test command (`ctest --preset P`) names a test preset that exists;
# - each script it names (`scripts/*.sh`) is there and executable.
# A preset shown for another host (mingw: Windows only) is skipped, and said so. Building is
# left to the test command's builds: this looks at what a reader would type.
set -euo pipefail
cd "$(dirname "$0")/.."
readme=${1:-README.md}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0
fail() { echo "README command check: $*" >&2; failed=1; }

# The commands, one a line: from indented code (a trailing backslash continues the line) and
# from inline code (which may wrap), split at && ; ( ), without comments.
mapfile -t commands < <(python3 - "$readme" <<'EOF'
import re, sys
text = open(sys.argv[1], encoding="utf-8").read()
snippets = [s.replace("\n", " ") for s in re.findall(r"`([^`]+)`", text)]
code = re.sub(r"\\\n\s*", " ", text)
snippets += [line[4:] for line in code.splitlines() if line.startswith("    ")]
seen = []
for snippet in snippets:
    snippet = re.sub(r"(^|\s)#.*", "", snippet)
    for part in re.split(r"&&|;|\(|\)", snippet):
        words = part.split()
        if words[:2] == ["cmake", "--preset"] or words[:3] == ["cmake", "--build", "--preset"] \
                or words[:2] == ["ctest", "--preset"]:
            command = " ".join(words)
            if command not in seen:
                seen.append(command)
# Configure commands first: a build command's targets are looked up in their trees.
seen.sort(key=lambda c: c.split()[1] == "--build" or c.startswith("ctest"))
seen += sorted(set(re.findall(r"\bscripts/[\w.-]+\.sh\b", text)))
print("\n".join(seen))
EOF
)
((${#commands[@]})) || fail "no command found in $readme"

presets() { # configure|build|test: the presets of that kind on this host
    local list
    case $1 in
    configure) list=$(cmake --list-presets) ;;
    build) list=$(cmake --build --list-presets) ;;
    test) list=$(ctest --list-presets) ;;
    esac
    sed -n 's/^ *"\([^"]*\)".*/\1/p' <<<"$list"
}
declare -A configured=() # preset -> a scratch tree configured from it
trees=0
has() { grep -qx "$2" <<<"$1"; }
configure_presets=$(presets configure)
all_presets=$(python3 -c 'import json; print("\n".join(p["name"] for p in json.load(open("CMakePresets.json"))["configurePresets"]))')

for command in "${commands[@]}"; do
    read -ra words <<<"$command"
    case $command in
    scripts/*)
        [ -x "$command" ] || fail "$command: no such executable script"
        continue ;;
    "cmake --build --preset "*) kind=build; preset=${words[3]} ;;
    "ctest --preset "*) kind=test; preset=${words[2]} ;;
    *) kind=configure; preset=${words[2]} ;;
    esac
    if ! has "$configure_presets" "$preset" && has "$all_presets" "$preset"; then
        echo "skipped (a preset for another host): $command"
        continue
    fi
    case $kind in
    configure)
        tree="$scratch/$((trees++))"
        if cmake "${words[@]:1}" -B "$tree" >"$tree.log" 2>&1; then
            # Targets are looked up in the tree of the preset as it is, options aside.
            if ((${#words[@]} == 3)) || [ -z "${configured[$preset]:-}" ]; then
                configured[$preset]=$tree
            fi
            echo "configures: $command"
        else
            tail -n 20 "$tree.log" >&2
            fail "$command: does not configure"
        fi ;;
    build)
        has "$(presets build)" "$preset" || { fail "$command: no build preset $preset"; continue; }
        targets=() # --target takes names up to the next option
        taking=false
        for word in "${words[@]:4}"; do
            if [ "$word" = --target ] || [ "$word" = -t ]; then
                taking=true
            elif [[ $word == -* ]]; then
                taking=false
            elif $taking; then
                targets+=("$word")
            fi
        done
        if ((${#targets[@]})); then
            tree=${configured[$preset]:-}
            [ -n "$tree" ] || { fail "$command: README configures no $preset tree to build"; continue; }
            known=$(cmake --build "$tree" --target help | sed -n 's/^\([^ :]*\): .*/\1/p')
            for target in "${targets[@]}"; do
                has "$known" "$target" || fail "$command: no target $target"
            done
        fi
        echo "builds: $command" ;;
    test)
        has "$(presets test)" "$preset" || fail "$command: no test preset $preset"
        echo "tests: $command" ;;
    esac
done
exit $failed
