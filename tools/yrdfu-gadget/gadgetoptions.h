// The command line of yrdfu-gadget: the device options it shares with
// yrdfu-sim, the plug cues, and where COMMAND starts.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// A scheduled plug or unplug of one device (by its place in the description,
// counted from 0). Devices that share a serial line share its cues.
struct GadgetCue
{
    enum Kind {
        PlugAfter, // first plugged MS after COMMAND started (not before it)
        UnplugAt, // unplugged MS after COMMAND started
        ReplugAfter // plugged again MS after an unplug (once per cue given)
    };
    Kind kind = PlugAfter;
    int device = 0;
    int ms = 0;
};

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
