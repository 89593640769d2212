// A simulated USB bootloader opened through the real HIDProxyDesktop, plus
// package files for it: the set-up the USB worker tests share.
#pragma once

#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <memory>

#include "../support/simboard.h"
#include "../support/testpackage.h"
#include "dfu/engine/dfuprotocol.h"
#include "dfu/engine/packagecheck.h"
#include "hid/hidproxydesktop.h"
#include "runharness.h"
#include "sim/simtestbed.h"

constexpr quint32 RigBoardId = 0x00C0FFEE;

// Instant unless a test wants the busy bits seen.
inline SimDeviceConfig rigConfig(bool bulk)
{
    return yrtest::simBoard(
        QStringLiteral("%1:product=UPY DFU,serial=ENG1,hardwareId=0x%2,space=65536,timing.scale=0")
            .arg(bulk ? QStringLiteral("bulk") : QStringLiteral("hid"))
            .arg(RigBoardId, 0, 16));
}

// Declared before anything that opens a node, so that it is destroyed last.
struct UsbRig
{
    SimTestbed bed;
    SimHidDevice *dev = nullptr;
    std::unique_ptr<HIDProxyDesktop> proxy;
    QString error;

    // prepare may change the layout or set hooks before the device appears.
    bool up(const SimDeviceConfig &cfg, const std::function<void(SimHidDevice *)> &prepare = {})
    {
        dev = bed.addUsbDevice(cfg);
        if (prepare)
            prepare(dev);
        if (!bed.start(&error))
            return false;
        proxy = std::make_unique<HIDProxyDesktop>();
        if (!proxy->setDevice(dev->deviceName())) {
            error = QStringLiteral("cannot open ") + dev->deviceName();
            return false;
        }
        return true;
    }

    ~UsbRig()
    {
        if (proxy)
            proxy->close();
        proxy.reset();
    }
};

// Writes a package for image into dir and opens it checked, positioned at
// the image, the way the panel hands it to the runner.
inline bool openPackage(QTemporaryDir &dir, const QByteArray &image, FailingFile &file,
                        const dfu::StatusReader &reader)
{
    static int n = 0;
    file.setFileName(dir.filePath(QStringLiteral("fw%1.dfu").arg(++n)));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(testpkg::build(RigBoardId, "engine test", image));
    file.close();
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    return dfu::check_package(file, reader).result == dfu::PackageResult::Ok;
}
