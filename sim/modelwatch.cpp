// Watching a device model for the moments it leaves the bus (see
// modelwatch.h).
#include "sim/modelwatch.h"

ModelWatch::ModelWatch(BootloaderModel *model)
    : m_model(model)
{ }

ModelWatch::Outcome ModelWatch::check()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const bool present = m_model->present();
    if (present)
        m_toldGone = false;
    if (!present && !m_toldGone) {
        m_toldGone = true;
        m_seen = m_model->log().size();
        return Vanished;
    }
    const QList<SimMessage> log = m_model->log();
    bool launched = false;
    for (int i = m_seen; i < log.size(); ++i) {
        const SimMessage &m = log.at(i);
        launched = launched
            || (m.kind == SimMessage::Command && m.command == BootloaderModel::LaunchFirmware);
    }
    m_seen = log.size();
    return launched ? Launched : Stays;
}
