#pragma once

// What kind of build a test runs in, for tests whose bounds are times or resident sizes.
#if defined(__SANITIZE_ADDRESS__)
#define MORV_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MORV_ASAN 1
#endif
#endif

namespace buildspeed {

#ifdef MORV_ASAN
inline constexpr bool sanitized = true;
#else
inline constexpr bool sanitized = false;
#endif

// AddressSanitizer checks every access and keeps freed memory aside: the same work takes a few
// times longer, more so on a machine loaded with other sanitized tests.
inline constexpr int slowdown = sanitized ? 3 : 1;

} // namespace buildspeed
