// "Vexo5 CertProp Svc": the stand-in for the maker's certificate propagation
// service, which the utility starts from its program folder. The service
// itself is not part of this suite; the stand-in only records how it was
// started, one line per start, in "CertPropStarts.log" of the user's private
// settings folder: "start", then each argument after a tab.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "PrivateFolder.h"

int main(int argc, char** argv)
{
    const std::string folder = tovrik::config::PrivateFolderPath();
    if (folder.empty() || !tovrik::config::PreparePrivateFolder(folder))
        return 1;
    std::string line = "start";
    for (int i = 1; i < argc; ++i)
        line += std::string("\t") + argv[i];
    line += "\n";
    // One write of the whole line, appended: starts never mix their lines.
    const std::string path = folder + "/CertPropStarts.log";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return 1;
    const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    return (::close(fd) == 0 && written) ? 0 : 1;
}
