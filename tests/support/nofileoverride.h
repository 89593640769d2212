// Root reads and writes files whatever their modes say. While one of these
// exists, the calling thread works without the two capabilities that allow
// that (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH), so a file without read
// permission cannot be opened, nor a read-only folder written, by it either.
// For a user without those capabilities it changes nothing.
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace yrtest {

class NoFileOverride
{
public:
    NoFileOverride()
    {
        __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
        if (syscall(SYS_capget, &header, m_saved) != 0)
            return;
        __user_cap_data_struct reduced[2] = { m_saved[0], m_saved[1] };
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        m_reduced = syscall(SYS_capset, &header, reduced) == 0;
    }
    ~NoFileOverride()
    {
        __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
        if (m_reduced)
            syscall(SYS_capset, &header, m_saved);
    }
    NoFileOverride(const NoFileOverride &) = delete;
    NoFileOverride &operator=(const NoFileOverride &) = delete;

private:
    __user_cap_data_struct m_saved[2] {};
    bool m_reduced = false;
};

} // namespace yrtest
