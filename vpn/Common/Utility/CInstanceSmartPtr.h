#ifndef VPN_COMMON_UTILITY_CINSTANCESMARTPTR_H_
#define VPN_COMMON_UTILITY_CINSTANCESMARTPTR_H_

// One acquisition of a counted singleton T (T::AcquireInstance and
// T::ReleaseInstance) for the lifetime of the object. Empty when T had no
// registered instance at construction: test it before use. Not copyable.
template <class T>
class CInstanceSmartPtr {
 public:
  CInstanceSmartPtr() : m_pInstance(T::AcquireInstance()) {}
  virtual ~CInstanceSmartPtr() {
    if (m_pInstance != nullptr) T::ReleaseInstance(m_pInstance);
  }

  CInstanceSmartPtr(const CInstanceSmartPtr&) = delete;
  CInstanceSmartPtr& operator=(const CInstanceSmartPtr&) = delete;

  T* get() const { return m_pInstance; }
  T* operator->() const { return m_pInstance; }
  explicit operator bool() const { return m_pInstance != nullptr; }

 private:
  T* const m_pInstance;
};

#endif  // VPN_COMMON_UTILITY_CINSTANCESMARTPTR_H_
