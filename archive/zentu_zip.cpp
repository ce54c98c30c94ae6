// zentu_zip: the job runner's way to the ZIP kit. It builds the same argument vector a command
// line would give the kit's zip or unzip program and returns that program's exit code.
#include "archive/zentu_zip.h"

#include "archive/zip_fs.h"
#include "archive/zip_kit.h"

std::vector<std::string> zentu_zip_arguments(int mode, const std::string& archive_path,
                                             const std::vector<std::string>* files) {
    size_t n = files ? files->size() : 0;
    std::vector<std::string> args(n + 3);
    args[2] = archive_path;
    if (mode == ZIP_CREATE) {
        args[0] = "zip";
        args[1] = "-j9q";
        for (size_t i = 0; i < n; i++)
            args[3 + i] = (*files)[i];
    } else {
        args[0] = "unzip";
        args[1] = "-oq";
        // One name is the directory to extract into; further names stay empty arguments.
        if (n == 1)
            args[3] = "-d" + (*files)[0];
    }
    return args;
}

int zentu_zip(int mode, const std::string& archive_path, const std::vector<std::string>* files) {
    std::vector<std::string> args = zentu_zip_arguments(mode, archive_path, files);
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(args.size());
    ZF_INFO info;
    bool exists = zf_stat(archive_path, info, false) == 0 && !info.is_directory;
    if (mode == ZIP_CREATE) {
        if (exists)
            zf_remove(archive_path);
        return zip_main(argc, argv.data());
    }
    if (!exists)
        return 2;
    return unzip_main(argc, argv.data());
}
