// Settings: the start value of the destination password.
#include "db/settings.h"

#include <cstdlib>

namespace kaven::db {

// The password is not built into the code alone: an installation sets KAVEN_DB_PASSWORD, and only
// when that is absent does the box start with the KAVEN system's factory password.
std::string defaultDestinationPassword() {
    if (const char* configured = std::getenv("KAVEN_DB_PASSWORD")) return configured;
    return "quillmot";
}

}  // namespace kaven::db
