# Sourced by the Wine tests: what a module did with Wine's DirectSound,
# counted from a WINEDEBUG=+dsound trace.

# dsound_counts LOG: sets devices, created, destroyed, closed and plays (of
# secondary buffers) from the trace LOG.
dsound_counts() {
  devices=$(grep -c -E 'DirectSoundDevice_Create \(' "$1" || true)
  created=$(grep -c -E 'secondarybuffer_create Created buffer' "$1" || true)
  destroyed=$(grep -c -E 'secondarybuffer_destroy \([0-9A-F]+\) released' "$1" || true)
  closed=$(grep -c -E 'DirectSoundDevice_Release \([0-9A-F]+\) released' "$1" || true)
  plays=$(grep -c -E 'IDirectSoundBufferImpl_Play \(' "$1" || true)
}

# dsound_released NAME: after dsound_counts, fails with one line naming NAME
# unless every buffer and every device was released again.
dsound_released() {
  if [ "$destroyed" -ne "$created" ] || [ "$closed" -ne "$devices" ]; then
    echo "$1: released $destroyed of $created buffers and $closed of $devices devices"
    return 1
  fi
}
