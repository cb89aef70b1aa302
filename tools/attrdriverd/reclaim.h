// attrdriverd --reclaim: one reclaim pass over the store's rows, reported on
// standard output, instead of serving.
#pragma once

namespace attrdriverd {

// The exit status: 0 when the pass ran (whatever it had to keep), 1 when the
// database could not be read or changed.
int RunReclaim();

}  // namespace attrdriverd
