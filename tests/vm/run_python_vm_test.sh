#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# python-can in the VM: Debian's python3 with the modules the guest program
# loads (listed by running it on this machine first), python-can, the
# backend's sources and metadata, and the build's libraries (brought by
# telmira-cansend, which loads them).
#
#   run_python_vm_test.sh WORK_DIR SOURCES METADATA TELMIRA_CANSEND
set -euo pipefail
work=$1 sources=$2 metadata=$3 cansend=$4
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"
guest=$here/python_vm_guest.py
python=$(readlink -f /usr/bin/python3)
libraries=$(dirname "$(ldd "$cansend" | awk '/libTELMIRA_CE/ {print $3}')"):$(dirname "$(ldd "$cansend" | awk '/libtelmira_platform/ {print $3}')")
env LD_LIBRARY_PATH="$libraries" "$python" "$guest" "$sources" "$metadata" --list-files > "$work/files"
export TELMIRA_VM_GUEST_FILES=$work/files
export TELMIRA_VM_GUEST_ARGUMENTS="$guest $sources $metadata"
exec bash "$here/run_vm_test.sh" "$python" "$work/vm" "$cansend"
