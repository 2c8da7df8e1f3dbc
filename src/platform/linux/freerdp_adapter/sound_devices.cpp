#include "platform/linux/freerdp_adapter/sound_devices.h"

#include <alsa/asoundlib.h>
#include <pulse/context.h>
#include <pulse/mainloop.h>

#include <cerrno>
#include <chrono>

namespace tvx::rdpclient {
namespace {

bool pulseAnswers() {
  pa_mainloop* loop = pa_mainloop_new();
  if (!loop) return false;
  pa_context* ctx = pa_context_new(pa_mainloop_get_api(loop), "TavrixLink");
  bool ready = false;
  if (ctx && pa_context_connect(ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
    // A server that accepts and never answers must not hold the desktop back.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
      pa_context_state_t st = pa_context_get_state(ctx);
      if (st == PA_CONTEXT_READY) {
        ready = true;
        break;
      }
      if (!PA_CONTEXT_IS_GOOD(st) || std::chrono::steady_clock::now() >= until) break;
      if (pa_mainloop_prepare(loop, 100 * 1000) < 0 || pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0) break;
    }
    pa_context_disconnect(ctx);
  }
  if (ctx) pa_context_unref(ctx);
  pa_mainloop_free(loop);
  return ready;
}

void quiet(const char*, int, const char*, int, const char*, ...) {}

bool alsaOpens(snd_pcm_stream_t direction) {
  snd_pcm_t* pcm = nullptr;
  int rc = snd_pcm_open(&pcm, "default", direction, SND_PCM_NONBLOCK);
  if (rc == 0) snd_pcm_close(pcm);
  // A device another program holds is there all the same.
  return rc == 0 || rc == -EBUSY;
}

}  // namespace

SoundDevices probeSoundDevices() {
  if (pulseAnswers()) return {true, true};
  // ALSA writes its own complaints to standard error, which is the session's log.
  snd_lib_error_set_handler(quiet);
  SoundDevices d{alsaOpens(SND_PCM_STREAM_PLAYBACK), alsaOpens(SND_PCM_STREAM_CAPTURE)};
  snd_lib_error_set_handler(nullptr);
  return d;
}

}  // namespace tvx::rdpclient
