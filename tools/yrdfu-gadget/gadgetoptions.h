// The command line of yrdfu-gadget: the device options it shares with
// yrdfu-sim, the plug cues, and where COMMAND starts.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "sim/simcue.h"

// The plug cues are the device runners' own (sim/simcue.h).
using GadgetCue = SimCue;

class GadgetOptions
{
public:
    enum Result { Run, Help, Error };

    // Reads the arguments after the program name. Run: the options are set
    // and commandIndex is where COMMAND starts in args. Help: --help was
    // given. Error: *error says what is wrong.
    Result parse(const QStringList &args, QString *error);

    // The --help text.
    static const char *usage();

    QString devicesFile;
    QStringList deviceDescs;
    double scale = -1; // -1: not given
    QString dumpDir;
    bool quiet = false;
    int settleMs = 0;
    QList<GadgetCue> cues;
    int commandIndex = -1;
};
