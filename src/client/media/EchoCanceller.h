#pragma once

#include "client/media/G729Codec.h"

struct SpeexEchoState_;
struct SpeexPreprocessState_;

namespace oskel::client {

// Takes the far side's voice out of what the microphone hears (speexdsp's echo
// canceller, a tail of 200 ms), then suppresses noise and what echo is left (speexdsp's
// preprocessor), 10 ms at a time. `played` is the block that went to the speakers when
// `captured` was recorded; the canceller learns the room's echo path as the call goes.
class EchoCanceller {
public:
    explicit EchoCanceller(int tailMs = 200);
    ~EchoCanceller();
    EchoCanceller(const EchoCanceller&) = delete;
    EchoCanceller& operator=(const EchoCanceller&) = delete;

    G729Block process(const G729Block& captured, const G729Block& played);

private:
    SpeexEchoState_* echo_ = nullptr;
    SpeexPreprocessState_* preprocess_ = nullptr;
};

} // namespace oskel::client
