#include "VelmoBoxAdaptor.h"

VelmoBoxAdaptor::VelmoBoxAdaptor(QObject *parent)
    : QDBusAbstractAdaptor(parent)
{
    setAutoRelaySignals(true);
}

VelmoBoxAdaptor::~VelmoBoxAdaptor() = default;
