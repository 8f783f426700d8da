#pragma once
// A seccomp filter on a test's own process: chosen system calls fail, take nothing or end the
// process, so that a test meets a failure at an exact call.

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "testing/child.h"

namespace veltra::test {

/// Installs a filter on the calling thread and the threads it starts afterwards: calls of other
/// architectures pass, the call's number is loaded, then `rules` decide. False when the system
/// refuses the filter.
inline bool install_seccomp_filter(const std::vector<sock_filter>& rules) {
#if defined(__x86_64__)
    constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#else
#error "no seccomp architecture for this machine"
#endif
    std::vector<sock_filter> filter = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    filter.insert(filter.end(), rules.begin(), rules.end());
    sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

/// Installs a filter under which every call `number` fails with the errno `refusal` and every
/// other call passes. False when the system refuses the filter.
inline bool refuse_system_call(long number, unsigned refusal) {
    return install_seccomp_filter({
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(number), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (refusal & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    });
}

/// The rows of a refused call: plays `role` (`TestChild`) once per errno of `refusals`, passed
/// as its first argument before `arguments`. Each run must end with exit code 0; a run that
/// ends with 77, the role's word that the system refuses seccomp filters, skips the test.
inline void expect_role_under_each_refusal(std::string_view role, std::initializer_list<int> refusals,
                                           const std::vector<std::string>& arguments = {}) {
    for (const int refusal : refusals) {
        SCOPED_TRACE(refusal);
        std::vector<std::string> given{std::to_string(refusal)};
        given.insert(given.end(), arguments.begin(), arguments.end());
        TestChild child(role, given);
        const auto ended = child.wait();
        ASSERT_TRUE(ended && !ended->signalled) << describe_end(ended) << " " << child.output();
        if (ended->code == 77) GTEST_SKIP() << "seccomp filters are not available here";
        EXPECT_EQ(ended->code, 0) << child.output();
    }
}

}  // namespace veltra::test
