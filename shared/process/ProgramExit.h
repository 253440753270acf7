#pragma once

namespace tessiva {

// Ends the process with `status` without destroying static objects. Work detached on
// the worker pool (an update a quit interrupted) may still be running and would meet
// them half torn down. Standard streams are flushed first; sanitizer builds run their
// leak check here, as a normal exit would.
[[noreturn]] void exitKeepingStaticObjects(int status);

}  // namespace tessiva
