#include "VelmoDevAdaptor.h"

VelmoDevAdaptor::VelmoDevAdaptor(QObject *parent)
    : QDBusAbstractAdaptor(parent)
{
    setAutoRelaySignals(true);
}

VelmoDevAdaptor::~VelmoDevAdaptor() = default;
