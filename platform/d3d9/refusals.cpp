#include "platform/d3d9/refusals.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace d3d9 {
namespace {

struct Entry {
    const char* name;
    HRESULT result;
    const char* reason;
};

// Index 0 is Refusal::None; the table's ids follow in order.
#define SPHERE_D3D9_REFUSAL_ENTRY(id, result, reason) {#id, result, reason},
constexpr Entry kEntries[] = {{"None", D3D_OK, ""}, SPHERE_D3D9_REFUSAL_TABLE(SPHERE_D3D9_REFUSAL_ENTRY)};
#undef SPHERE_D3D9_REFUSAL_ENTRY
static_assert(std::size(kEntries) == kRefusalCount + 1);

// An id outside the table (a cast from a stray number) reads as None.
const Entry& Lookup(Refusal id) {
    const auto index = static_cast<std::size_t>(id);
    return index < std::size(kEntries) ? kEntries[index] : kEntries[0];
}

bool LogRequested() {
    static const bool requested = [] {
        const char* value = std::getenv("SPHERE_D3D9_REFUSALS");
        return value != nullptr && std::strcmp(value, "1") == 0;
    }();
    return requested;
}

}  // namespace

const char* RefusalName(Refusal id) {
    return Lookup(id).name;
}

const char* RefusalReason(Refusal id) {
    return Lookup(id).reason;
}

HRESULT RefusalResult(Refusal id) {
    return Lookup(id).result;
}

namespace detail {

HRESULT ReportRefusal(const char* call, Refusal id) {
    const Entry& entry = Lookup(id);
    // One fprintf per refusal: stdio keeps the line whole among other writers.
    if (LogRequested()) std::fprintf(stderr, "d3d9: %s refused (%s): %s\n", call, entry.name, entry.reason);
    return entry.result;
}

}  // namespace detail
}  // namespace d3d9
