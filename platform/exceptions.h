// The error classes of the library: one base with a message, and the stream, memory,
// cast, list and conversion errors that callers catch by kind.
#pragma once

#include <stdexcept>
#include <string>

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& Message) : std::runtime_error(Message) {}
    std::string Message() const { return what(); }
};

class EStreamError : public Exception { using Exception::Exception; };

// A file that cannot be opened.
class EFOpenError : public EStreamError {
public:
    EFOpenError(const std::string& Path, const std::string& Reason, int Errno = 0)
        : EStreamError("Cannot open file \"" + Path + "\". " + Reason), path(Path), reason(Reason), error_code(Errno) {}
    std::string path;
    std::string reason;  // the message without the file's name
    int error_code;
};

// A file that cannot be created.
class EFCreateError : public EStreamError {
public:
    EFCreateError(const std::string& Path, const std::string& Reason, int Errno = 0)
        : EStreamError("Cannot create file \"" + Path + "\". " + Reason), path(Path), reason(Reason),
          error_code(Errno) {}
    std::string path;
    std::string reason;  // the message without the file's name
    int error_code;
};

class EReadError : public EStreamError {
public:
    explicit EReadError(const std::string& Message = "Stream read error") : EStreamError(Message) {}
    EReadError(const std::string& Path, const std::string& Reason)
        : EStreamError("Cannot read \"" + Path + "\": " + Reason) {}
};

class EWriteError : public EStreamError {
public:
    explicit EWriteError(const std::string& Message = "Stream write error") : EStreamError(Message) {}
    EWriteError(const std::string& Path, const std::string& Reason)
        : EStreamError("Cannot write \"" + Path + "\": " + Reason) {}
};

class EOutOfMemory : public Exception {
public:
    explicit EOutOfMemory(const std::string& Message = "Out of memory") : Exception(Message) {}
};

class EInvalidCast : public Exception {
public:
    explicit EInvalidCast(const std::string& Message = "Invalid class typecast") : Exception(Message) {}
};

class EListError : public Exception { using Exception::Exception; };
// A picture that cannot be written (a PNG the library refuses, an AVI file that cannot be
// created).
class EInvalidGraphic : public Exception { using Exception::Exception; };
class EConvertError : public Exception { using Exception::Exception; };
// A file of the input/output layer that cannot be created or written (the scanner log).
class EInOutError : public Exception { using Exception::Exception; };
