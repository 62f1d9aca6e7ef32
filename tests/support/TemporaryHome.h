#pragma once
// A fresh temporary home for a whole test process, so that no test touches the
// user's real folders: HOME, and with it the Music folder the preset store uses
// and the settings folder, point into it from before the framework computes any
// of them until the process ends. Create it first thing in main.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace velmora::test
{
class TemporaryHome
{
public:
    TemporaryHome()
    {
        const char* tmp = std::getenv ("TMPDIR");
        path = std::string (tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/velmora-tests-XXXXXX";
        if (mkdtemp (path.data()) == nullptr)
        {
            path.clear();
            return;
        }
        setenv ("HOME", path.c_str(), 1);
        setenv ("XDG_MUSIC_DIR", (path + "/Music").c_str(), 1);
        setenv ("XDG_CONFIG_HOME", (path + "/.config").c_str(), 1);
    }

    ~TemporaryHome()
    {
        std::error_code ignored;
        if (! path.empty())
            std::filesystem::remove_all (path, ignored);
    }

    bool isValid() const noexcept { return ! path.empty(); }

    TemporaryHome (const TemporaryHome&) = delete;
    TemporaryHome& operator= (const TemporaryHome&) = delete;

private:
    std::string path;
};
} // namespace velmora::test
