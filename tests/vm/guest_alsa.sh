#!/bin/bash
# Runs inside the test VM as root: loads the ALSA sequencer, VirMIDI, Midi
# Through and a USB MIDI synth (a configfs gadget on dummy_hcd, which
# snd-usb-audio sees as real hardware), then runs each test named in
# $results/tests. Each test leaves NAME.log and NAME.status (0 passed,
# 77 skipped, else failed) in the results folder.
#   guest_alsa.sh RESULTS        (RESULTS/setup gives BUILD=, SRC= and
#                                 CASES=, the folder of the cases)
set -u
results=$1
. "$results/setup"
modroot=$(cat "$results/modroot")
export HOME=/tmp/home XDG_CONFIG_HOME=/tmp/home/.config XDG_RUNTIME_DIR=/run/user/0 QT_QPA_PLATFORM=offscreen
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"
kalvex=$BUILD/kalvex
synth=$BUILD/tests/vm/vm_synth
work=/tmp/work; mkdir -p $work
# What udev would make: process substitution needs /dev/fd.
ln -sf /proc/self/fd /dev/fd

modprobe -a -d "$modroot" snd-seq snd-seq-dummy snd-virmidi snd-seq-midi dummy_hcd libcomposite usb_f_midi snd-usb-audio ||
  { echo "vm: modules did not load"; exit 1; }
mount -t configfs none /sys/kernel/config
gadget=/sys/kernel/config/usb_gadget/kvx
mkdir $gadget
echo 0x1209 > $gadget/idVendor; echo 0x4b56 > $gadget/idProduct
mkdir $gadget/strings/0x409
echo "Acme" > $gadget/strings/0x409/manufacturer
echo "Test Synth" > $gadget/strings/0x409/product
echo "0001" > $gadget/strings/0x409/serialnumber
mkdir $gadget/configs/c.1 $gadget/functions/midi.usb0
echo 1 > $gadget/functions/midi.usb0/in_ports; echo 1 > $gadget/functions/midi.usb0/out_ports
ln -s $gadget/functions/midi.usb0 $gadget/configs/c.1/
export KALVEX_VM_GADGET=$gadget

synth_client() { sed -n 's/^Client *\([0-9]*\) : "Test Synth".*/\1/p' /proc/asound/seq/clients; }
wait_for() {  # wait_for SECONDS COMMAND...: true once COMMAND is
  local until=$(( $(date +%s) + $1 )); shift
  until "$@"; do [ "$(date +%s)" -ge $until ] && return 1; sleep 0.2; done
}
# A Kalvex input port is there and connected (ours are not exported, so
# aconnect does not list them).
kalvex_listening() { grep -A2 '"Kalvex In ' /proc/asound/seq/clients | grep -q 'Connected From'; }
synth_present() { [ -n "$(synth_client)" ]; }
synth_absent() { [ -z "$(synth_client)" ]; }
plug() { ls /sys/class/udc > $gadget/UDC; wait_for 30 synth_present; }
unplug() { echo "" > $gadget/UDC; wait_for 30 synth_absent; }
# The gadget's own side: the raw MIDI device of the card "f_midi".
gadget_dev() {
  local card; card=$(sed -n 's/^ *\([0-9]*\) \[fmidi *\].*/\1/p' /proc/asound/cards)
  echo /dev/snd/midiC${card}D0
}
gadget_hw() { basename "$(gadget_dev)" | sed 's/midiC\([0-9]*\)D\([0-9]*\)/hw:\1,\2/'; }
export -f gadget_hw kalvex_listening synth_client synth_present synth_absent wait_for plug unplug gadget_dev
export gadget results kalvex synth work BUILD SRC

plug || { echo "vm: the USB synth did not appear"; exit 1; }
echo "vm: $(uname -r), synth at client $(synth_client), gadget side $(gadget_dev)"
$synth dx7 $work/dx7.syx

status=0
for name in $(cat "$results/tests"); do
  start=$(date +%s%N)
  timeout -k 5 600 bash "${CASES:-$SRC/tests/vm/cases}/$name.sh" > "$results/$name.log" 2>&1
  s=$?
  echo $s > "$results/$name.status"
  printf 'vm: %-32s %s (%d ms)\n' "$name" "$([ $s = 0 ] && echo passed || { [ $s = 77 ] && echo skipped || echo "FAILED ($s)"; })" \
    $(( ($(date +%s%N) - start) / 1000000 ))
  [ $s = 0 ] || [ $s = 77 ] || status=1
done
exit $status
