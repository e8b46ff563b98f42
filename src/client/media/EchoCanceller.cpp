/*
 * Wraps a speexdsp echo canceller and preprocessor that work on 8 kHz blocks of kG729Samples
 * samples each.
 */
#include "client/media/EchoCanceller.h"

extern "C" {
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>
}

namespace oskel::client {

namespace {
constexpr int kRate = 8000;
}

EchoCanceller::EchoCanceller(int tailMs)
    : echo_(speex_echo_state_init(static_cast<int>(kG729Samples), tailMs * kRate / 1000)),
      preprocess_(speex_preprocess_state_init(static_cast<int>(kG729Samples), kRate))
{
    int rate = kRate;
    speex_echo_ctl(echo_, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
    int on = 1;
    speex_preprocess_ctl(preprocess_, SPEEX_PREPROCESS_SET_DENOISE, &on);
    // The preprocessor reads the echo state to suppress residual echo, so preprocess_ is destroyed
    // before echo_.
    speex_preprocess_ctl(preprocess_, SPEEX_PREPROCESS_SET_ECHO_STATE, echo_);
}

EchoCanceller::~EchoCanceller()
{
    speex_preprocess_state_destroy(preprocess_);
    speex_echo_state_destroy(echo_);
}

G729Block EchoCanceller::process(const G729Block& captured, const G729Block& played)
{
    G729Block out{};
    speex_echo_cancellation(echo_, captured.data(), played.data(), out.data());
    speex_preprocess_run(preprocess_, out.data());
    return out;
}

} // namespace oskel::client
