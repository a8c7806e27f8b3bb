// What Faultsift prints during a test: its output stream turned to memory for the object's life.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "FaultsiftOptions.h"

class Console {
public:
    Console()
    {
        m_file = open_memstream(&m_buf, &m_size);
        FsSetOutput(m_file);
    }
    ~Console()
    {
        FsSetOutput(nullptr);
        fclose(m_file);
        free(m_buf);
    }
    Console(const Console &) = delete;
    Console &operator=(const Console &) = delete;
    std::string text()
    {
        fflush(m_file);
        return std::string(m_buf, m_size);
    }

private:
    FILE *m_file;
    char *m_buf = nullptr;
    size_t m_size = 0;
};
