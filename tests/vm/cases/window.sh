# The window (offscreen) against the USB synth.
$BUILD/tests/vm/test_alsa_vm_window
