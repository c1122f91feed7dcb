#ifndef TESTS_SUPPORT_SANITIZERS_H_
#define TESTS_SUPPORT_SANITIZERS_H_

namespace testsupport {

// True when this build runs under the sanitizers: AddressSanitizer's shadow
// memory does not fit under an address-space limit, and their runtime needs
// descriptors of its own to check a run.
constexpr bool kSanitized =
#if defined(__SANITIZE_ADDRESS__)
    true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    true;
#else
    false;
#endif
#else
    false;
#endif

}  // namespace testsupport

#endif  // TESTS_SUPPORT_SANITIZERS_H_
