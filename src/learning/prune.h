#pragma once
// Clips of labelled dictations are the evaluation material of the learning pass and are kept for good; clips of
// unlabelled dictations are only worth a rolling window of the newest, restored once per start.
#include <cstddef>

namespace q::learning {

inline constexpr std::size_t kUnlabelledClipsKept = 40;

// Deletes the clips beyond the newest kUnlabelledClipsKept unlabelled ones. Any problem (no data folder, no
// readable log, no clip folder, a deletion that fails) ends or skips quietly: nothing is reported or logged.
void prune_audio_clips();

}  // namespace q::learning
