#pragma once
#include <QString>
#include <QStringList>

// What the command line asks for. Read before anything else exists (no display, no browser, no
// settings read), so --help, --version and a mistake cost nothing and change nothing.
namespace CommandLine {

enum class Request {
    Run,      // the program itself
    Quit,     // ask the running program to end
    Help,     // print the usage and end
    Version,  // print the version and end
    Mistake,  // an unknown option or an argument: say so and end
};

// What --help says about where the files go; found by the caller, so the parser reads nothing.
struct Places {
    QString filesFolder;    // settings.ini and tavlo_top.txt
    bool besideProgram;     // whether filesFolder is the program folder
    QString programFolder;  // the folder that holds the program
    QString keyFolder;      // password.key, where no keyring answers
    QString keyringItem;    // the keyring's item that holds the key where one does
    QString logFile;        // the log
    QString serviceUrl;     // the service the program was built for
};

struct Outcome {
    Request request = Request::Run;
    QString output;      // for standard output
    QString error;       // for standard error
    int exitStatus = 0;  // for Help, Version and Mistake
    // Whether the process ends with exitStatus right after printing.
    bool ends() const {
        return request == Request::Help || request == Request::Version ||
               request == Request::Mistake;
    }
};

// arguments: the whole command line, the program's name first.
Outcome parse(const QStringList& arguments, const Places& places);
// The command line as the process got it, in the locale's encoding.
QStringList fromArgv(int argc, char** argv);

}  // namespace CommandLine
