// The layout checks are compile-time; this program runs on the core so that
// the run itself confirms what the compiler assumed about plain char.
#include <climits>

static_assert(CHAR_MIN == 0, "plain char is unsigned on the module");
static_assert(
    sizeof(void *) == 4 && sizeof(long) == 4 && sizeof(long long) == 8 && alignof(long long) == 8, "32-bit AAPCS");

int main() {
    volatile char c = static_cast<char>(0xff);
    return c > 0 ? 0 : 1;
}
