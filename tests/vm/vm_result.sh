#!/usr/bin/env bash
# Reports one case of the test VM's run: vm_result.sh RESULTS CASE
results=$1 case=$2
if [ -f "$results/skipped" ]; then echo "skipped: $(cat "$results/skipped")"; exit 77; fi
if [ ! -f "$results/$case.status" ]; then echo "the VM did not run this case (see alsa_vm_boot)"; exit 1; fi
cat "$results/$case.log"
exit "$(cat "$results/$case.status")"
