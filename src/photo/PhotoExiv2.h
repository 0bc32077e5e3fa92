#pragma once

// exiv2 0.27's headers, included once here: they name std::auto_ptr, which C++20 only
// keeps as deprecated.

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop
