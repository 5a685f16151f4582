#include "VelmoExecAdaptor.h"

VelmoExecAdaptor::VelmoExecAdaptor(QObject *parent)
    : QDBusAbstractAdaptor(parent)
{
    setAutoRelaySignals(true);
}

VelmoExecAdaptor::~VelmoExecAdaptor() = default;
