#include "VelmoUseridAdaptor.h"

VelmoUseridAdaptor::VelmoUseridAdaptor(QObject *parent)
    : QDBusAbstractAdaptor(parent)
{
    setAutoRelaySignals(true);
}

VelmoUseridAdaptor::~VelmoUseridAdaptor() = default;
