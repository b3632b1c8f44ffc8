#!/bin/sh
# end-to-end.sh BUILD_DIR SOURCE_DIR
# The whole chain at the shell, as a user of the simulator runs it: install a root, start the
# notary service, build a sample application, sign it inside-out with codesign, zip it with
# ditto, upload it with altool, poll until the verdict, fetch the log, staple and assess.
# Run twice: with the hardened runtime (accepted, stapled, spctl accepts) and without it
# (invalid, with the runtime issue in the log).
set -eu

[ $# -eq 2 ] || { echo "usage: end-to-end.sh BUILD_DIR SOURCE_DIR" >&2; exit 2; }
build=$1
source=$2
poll_attempts=120
identity="Developer ID Application: Jane Doe (AB12CD34EF)"

work=$(mktemp -d "${TMPDIR:-/tmp}/end-to-end.XXXXXX")
root="$work/root"
cleanup() {
    "$root/sim/kestrane-sim" stop >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

fail() {
    echo "end-to-end: $*" >&2
    exit 1
}

"$source/simulator/install/install-sim-root" "$build/simulator/bin" "$root"
export KESTRANE_SYSTEM_ROOT="$root"
export KESTRANE_SIM_STATE="$root/sim/state"
export PATH="$root/usr/bin:$root/usr/sbin:$PATH"
altool="$root/Applications/Xcode.app/Contents/Developer/usr/bin/altool"
credentials="-u jane@example.com -p @keychain:notary-password"

"$root/sim/kestrane-sim" start
echo '{"judgingDelaySeconds": 0.2}' >"$work/scenario.json"
"$root/sim/kestrane-sim" scenario "$work/scenario.json"

# Nested code, innermost first: loose Mach-O files (not a bundle's own executable), then
# bundles, each after everything inside it. find -depth lists contents before their folder.
nested_code() {
    find "$1" -depth -mindepth 1 \( -type f -o -type d \) | while IFS= read -r item; do
        case "$item" in
        */Contents/MacOS/* | *.framework/Versions/*/*) [ -f "$item" ] && continue ;;
        esac
        if [ -d "$item" ]; then
            case "$item" in
            *.app | *.framework | *.appex | *.xpc | *.bundle | *.plugin) printf '%s\n' "$item" ;;
            esac
        elif file -b "$item" | grep -q '^Mach-O'; then
            printf '%s\n' "$item"
        fi
    done
}

sign_inside_out() {
    app=$1
    shift
    nested_code "$app" >"$work/signing-list"
    while IFS= read -r item; do
        codesign --verbose=4 --timestamp "$@" -s "$identity" "$item" || fail "codesign failed on $item"
    done <"$work/signing-list"
    codesign --verbose=4 --timestamp "$@" -s "$identity" "$app" || fail "codesign failed on $app"
}

# Uploads the zip and prints the request UUID from the XML answer.
upload() {
    answer=$("$altool" --notarize-app -f "$1" --primary-bundle-id org.example.sample $credentials --output-format xml) \
        || fail "upload of $1 failed"
    printf '%s\n' "$answer" | sed -n '/<key>RequestUUID<\/key>/{n;s/.*<string>\(.*\)<\/string>.*/\1/p;}'
}

# Polls until the request is no longer in progress; prints the info text.
wait_for_verdict() {
    attempt=0
    while [ $attempt -lt $poll_attempts ]; do
        info=$("$altool" --notarization-info "$1" $credentials 2>/dev/null) || true
        state=$(printf '%s\n' "$info" | sed -n 's/^ *Status: //p')
        case "$state" in
        "" | "in progress") ;;
        *)
            printf '%s\n' "$info"
            return 0
            ;;
        esac
        attempt=$((attempt + 1))
        sleep 1
    done
    fail "no verdict for $1"
}

fetch() {
    /usr/bin/python3 -c 'import sys, urllib.request; sys.stdout.write(urllib.request.urlopen(sys.argv[1]).read().decode())' "$1"
}

# submit NAME [codesign options...]: prints the info text of the judged request and leaves the
# log in $work/NAME.log.json.
submit() {
    name=$1
    shift
    mkdir -p "$work/$name"
    "$root/sim/bin/make-sample" app "$work/$name" "Sample Äpp" >/dev/null
    app="$work/$name/Sample Äpp.app"
    xattr -r -c -s "$app"
    sign_inside_out "$app" "$@"
    ditto -c -k --keepParent "$app" "$work/$name/Sample Äpp.zip"
    uuid=$(upload "$work/$name/Sample Äpp.zip")
    [ -n "$uuid" ] || fail "no RequestUUID for $name"
    verdict=$(wait_for_verdict "$uuid")
    url=$(printf '%s\n' "$verdict" | sed -n 's/^ *LogFileURL: //p')
    fetch "$url" >"$work/$name.log.json" || fail "cannot fetch the log at $url"
    printf '%s\n' "$verdict"
}

echo "== hardened runtime on"
verdict=$(submit runtime -o runtime)
printf '%s\n' "$verdict"
printf '%s\n' "$verdict" | grep -q '^ *Status: success$' || fail "the signed sample was not accepted"
grep -q '"status": "Accepted"' "$work/runtime.log.json" || fail "the log does not say Accepted"
app="$work/runtime/Sample Äpp.app"
xcrun stapler staple -v "$app" || fail "stapling failed"
spctl --assess --type exec -vv "$app" 2>"$work/spctl.txt" || { cat "$work/spctl.txt" >&2; fail "spctl rejected the stapled app"; }
cat "$work/spctl.txt"
grep -q ': accepted$' "$work/spctl.txt" || fail "spctl did not say accepted"
grep -q '^source=Notarized Developer ID$' "$work/spctl.txt" || fail "spctl did not see the ticket"

echo "== hardened runtime off"
verdict=$(submit plain)
printf '%s\n' "$verdict"
printf '%s\n' "$verdict" | grep -q '^ *Status: invalid$' || fail "the sample without runtime was not rejected"
grep -q '"status": "Invalid"' "$work/plain.log.json" || fail "the log does not say Invalid"
grep -q 'The executable does not have the hardened runtime enabled.' "$work/plain.log.json" \
    || fail "the log does not name the missing hardened runtime"

echo "end-to-end: passed"
