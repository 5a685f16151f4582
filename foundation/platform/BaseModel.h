#ifndef VELMO_BASEMODEL_H
#define VELMO_BASEMODEL_H

#include <QString>

// Base of every model: carries the scene tag of the caller whose method is
// running and the integer handed to the scene plug-in manager with each call.
class BaseModel
{
public:
    BaseModel() = default;
    virtual ~BaseModel() = default;

    int value() const { return m_value; }
    void setValue(int value) { m_value = value; }
    const QString &scene() const { return m_scene; }
    void setScene(const QString &scene) { m_scene = scene; }

private:
    int m_value = 0;
    QString m_scene = QStringLiteral("ty");
};

#endif
