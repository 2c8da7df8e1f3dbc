#pragma once
// Whether the desktop client can open sound here: FreeRDP 2.11 plays through PulseAudio and
// falls back to ALSA; with neither, its /sound and /microphone channels fail and the session
// drops and reconnects over and over.
namespace tvx::rdpclient {

struct SoundDevices {
  bool output = false;
  bool input = false;
};

// A PulseAudio server answering (never started for the asking), else ALSA's default device
// opening for playback and for capture. Bounded to about two seconds.
SoundDevices probeSoundDevices();

}  // namespace tvx::rdpclient
