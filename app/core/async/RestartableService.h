#pragma once

#include <atomic>
#include <string>
#include <typeinfo>

namespace tessiva::app {

class RestartableService {
public:
    virtual ~RestartableService() = default;
    virtual bool isStarted() const = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
};

// The start/stop shape of long-lived services; logs "[TypeName] Started" and
// "[TypeName] Stopped" with the dynamic type's unqualified name. The interface is a
// virtual base, so a service protocol that refines it can be implemented on this base.
class RestartableServiceBase : public virtual RestartableService {
public:
    bool isStarted() const override { return started_.load(); }
    void start() override;
    void stop() override;

protected:
    void setStarted(bool started) { started_.store(started); }

private:
    std::atomic<bool> started_{false};
};

// The unqualified, demangled name of an object's dynamic type.
std::string dynamicTypeName(const std::type_info& type);

}  // namespace tessiva::app
