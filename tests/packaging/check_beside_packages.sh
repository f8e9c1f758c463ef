#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The prefix-install checks again, as on a machine where the project's own
# packages are installed: the packages' unpacked files are laid over /usr in
# a mount namespace of this test alone (the machine's /usr stays as it is),
# so that the loader, pkg-config and python find a system copy first.
#
# check_beside_packages.sh UNPACKED_ROOT WORK_DIR -- COMMAND...
set -euo pipefail
root=$1 work=$2
shift 3
[ "$(id -u)" -eq 0 ] || { echo "laying the packages over /usr needs root"; exit 77; }
[ -d "$root/usr/lib" ] || { echo "FAIL: no unpacked packages in $root (the test packaging makes them)" >&2; exit 1; }
unshare -m --propagation private true 2>/dev/null || { echo "no mount namespace can be made here"; exit 77; }
rm -rf "$work"
mkdir -p "$work/upper" "$work/scratch"
cp -a "$root/usr/." "$work/upper/"
# shellcheck disable=SC2016  # expanded by the inner shell
exec unshare -m --propagation private bash -c '
    set -euo pipefail
    work=$1
    shift
    mount -t overlay overlay -o "lowerdir=/usr,upperdir=$work/upper,workdir=$work/scratch" /usr ||
        { echo "overlay mounts are not allowed here"; exit 77; }
    # With /lib a link to /usr/lib the loader may name either path.
    found=$(ldd /usr/bin/telmira-cansend | sed -n "s/^[[:space:]]*libTELMIRA_CE\.so\.2 => \([^ ]*\) .*/\1/p")
    case $(readlink -f "${found:-none}") in
        /usr/*) ;;
        *) { echo "FAIL: the laid-over packages are not what the loader finds:"; ldd /usr/bin/telmira-cansend; } >&2
           exit 1 ;;
    esac
    exec "$@"' overlay "$work" "$@"
