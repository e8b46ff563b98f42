#pragma once

namespace oskel::client {

// The call's timers in milliseconds; tests shorten them.
struct CallTimings {
    int ringMs = 3000;      // the ring sound, while calling or asked
    int repeatMs = 250;     // a handshake step that expects an answer is sent again
    int repeatForMs = 4000; // ... until its answer arrives or this much time has passed
    int noAnswerMs = 60000; // an invitation nobody answers stops ringing
    int pathMs = 5000;      // an accepted call whose media path is not up by then ends
    int endCopies = 3;      // declines and ends go this many times, repeatMs apart
};

} // namespace oskel::client
