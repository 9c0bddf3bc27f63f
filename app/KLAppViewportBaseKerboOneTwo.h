// KLAppViewportBaseKerboOneTwo: the viewport of this system. Its
// createApplication builds the settings from "./kerbolan.xml" and the fixed
// settings of the host, creates the application with the HTTP and HTTPS
// server descriptors and prints the start-up notice. Main thread only.
#pragma once

#include "app/KLAppViewportBase.h"

#include <memory>
#include <string>

class KLAppViewportBaseKerboOneTwo : public KLAppViewportBase {
public:
    KLAppViewportBaseKerboOneTwo(const std::string& name, const std::string& programName,
                                 const std::string& httpBaseDirectory);
    ~KLAppViewportBaseKerboOneTwo() override;

    void createApplication(bool window) override;

    // The configuration file, relative to the working directory.
    static constexpr const char* configPath = "./kerbolan.xml";

private:
    // Replaces the working directory as the served folder when not empty.
    std::string httpBaseDirectory_;
};

// Points logger channel 4 at standard output and makes the viewport of this
// system ("XKerbolan", program "kerbolan", no base directory override).
std::unique_ptr<KLAppViewportBaseKerboOneTwo> createViewport();
