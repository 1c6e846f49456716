# Output to the USB synth (a kernel port in front of a raw MIDI buffer) is
# paced to the wire rate; to software kernel clients it is not. Without the
# pacer, a fast send to the synth loses bytes in the kernel.
set -u
hw=$(gadget_hw)
head -c 16416 $work/dx7.syx > $work/four.syx
fail=0
send() {  # send PORT FILE: prints ms and whether the output was paced
  local start=$(date +%s%N)
  QT_LOGGING_RULES="kalvex.trace.debug=true" $kalvex --send $2 --out "$1" --speed 1000 2> $work/trace.txt || echo "FAILED: --send to $1 exited with $?"
  echo "$(( ($(date +%s%N) - start) / 1000000 )) $(grep -c 'paced to the MIDI wire rate' $work/trace.txt)"
}
$synth record $hw $work/paced.syx 3000 & rec=$!
sleep 1
read ms paced < <(send "Acme Test Synth MIDI 1" $work/four.syx)
wait $rec
echo "to the synth: 16416 bytes in $ms ms ($(( 16416000 / ms )) bytes/s; 3125 after a 4096-byte burst), paced: $paced"
[ "$paced" = 1 ] || { echo "FAILED: output to the synth was not paced"; fail=1; }
cmp $work/four.syx $work/paced.syx || { echo "FAILED: the paced send was not byte-exact"; fail=1; }
for port in "Midi Through Port-0" "VirMIDI 0-2"; do
  read ms paced < <(send "$port" $work/dx7.syx)
  echo "to $port: 65664 bytes in $ms ms, paced: $paced"
  [ "$paced" = 0 ] || { echo "FAILED: output to $port was paced"; fail=1; }
done
# Unpaced, straight into the synth's sequencer port, four dumps in one go.
# Whether the kernel's buffer overflows depends on how fast the USB side
# drains it at that moment: up to three tries, one of them must lose bytes.
cat $work/dx7.syx $work/dx7.syx $work/dx7.syx $work/dx7.syx > $work/four_dumps.syx
proved=0
for try in 1 2 3; do
  $synth record $hw $work/blast.syx 3000 & rec=$!
  sleep 1
  $synth seqblast "$(synth_client):0" $work/four_dumps.syx
  wait $rec
  blast=$(stat -c %s $work/blast.syx 2>/dev/null || echo 0)
  echo "unpaced, try $try: the synth got $blast of 262656 bytes"
  [ $blast -lt 262656 ] && { proved=1; break; }
done
[ $proved = 1 ] || { echo "FAILED: three unpaced sends lost nothing: this test proves nothing"; fail=1; }
# What the unpaced send left in the kernel's and the gadget's buffers goes
# before the next case.
$synth record $hw /dev/null 2000
exit $fail
