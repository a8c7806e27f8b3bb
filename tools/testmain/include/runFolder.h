/*
 * A run folder of a test's own: a fresh folder under the system's temporary folder ($TMPDIR,
 * else /tmp), removed with everything in it when the object goes. With ZVK_KEEP_RUN_FOLDERS
 * set (and not "0"), the folder of a run that failed stays and its path is printed, so that
 * what the test and the card left there can be read.
 */
#ifndef ZVK_RUN_FOLDER_H
#define ZVK_RUN_FOLDER_H

#include <string>

class RunFolder {
public:
    // Makes <temporary folder>/<name>-XXXXXX. init, when given, is called on the new folder
    // (zvkhostInit makes it the host's run folder); an answer other than 0 is a failure.
    explicit RunFolder(const char *name, int (*init)(const char *root) = nullptr);
    ~RunFolder();
    RunFolder(const RunFolder &) = delete;
    RunFolder &operator=(const RunFolder &) = delete;

    // Whether the folder was made (and init answered 0); errno says why not.
    bool ready() const { return ready_; }
    const std::string &path() const { return path_; }
    const char *c_str() const { return path_.c_str(); }
    // The path of an entry of the folder.
    std::string operator/(const std::string &entry) const { return path_ + "/" + entry; }
    // The run failed (a failed test of the binary counts without it).
    void failed() { failed_ = true; }

private:
    std::string path_;
    bool ready_ = false;
    bool failed_ = false;
};

#endif
