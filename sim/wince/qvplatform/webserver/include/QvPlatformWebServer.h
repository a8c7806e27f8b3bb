// QV.Platform.WebServer: the platform web server of the OS image (CMake target `qvwebserver`,
// the shared object QV.Platform.WebServer.so).
//
// ModuleLoader(configPath, server) keeps the CE path of the configuration; attach() reads it:
// lines "key=value" ('#' starts a comment): "port" (1..65535, required), "folder" (the CE folder
// served, required), "address" (IPv4, default 0.0.0.0). A missing or unreadable file, a missing
// or bad key: attach throws std::runtime_error and the server stays unconfigured.
// Server::start() listens on the configured port and serves the folder over HTTP/1.0 on a
// thread of its own: GET and HEAD of files ("/" is "index.html"; ".." and NUL are refused with
// 400), 404 for what is not there, 405 for other methods, 400 for a request that is not HTTP or
// whose head passes 8 KiB, one request per connection; a request's head is read within 5
// seconds. start() is false when not configured or when the port cannot be had; true once
// listening (again: true, nothing changes). The destructor stops the listener and waits for it.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>

#include "windows.h"

namespace QV {
namespace PlatformWebServer {

class Server {
public:
    Server();
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;
    bool start();
    // The port it listens on, 0 before start.
    uint16_t port() const;
    void configure(const std::string &address, uint16_t port, const std::u16string &folder);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

class ModuleLoader {
public:
    ModuleLoader(const WCHAR *configPath, Server &server);
    ~ModuleLoader();
    ModuleLoader(const ModuleLoader &) = delete;
    ModuleLoader &operator=(const ModuleLoader &) = delete;
    void attach();

private:
    std::u16string m_path;
    Server &m_server;
};

} // namespace PlatformWebServer
} // namespace QV
