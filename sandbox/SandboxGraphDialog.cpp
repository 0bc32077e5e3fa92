// The Graph sign-in dialog: pick a person, grant every scope, decline publish_video, or
// refuse; the end is a redirect carrying what Facebook's dialog carries.

#include "SandboxPrivate.h"

namespace sandbox {

void FacebookSandbox::Impl::RoutesGraphDialog() {}

} // namespace sandbox
