// The emulated hardware grows here: controller, radio card, firmware images and the air.
namespace qxsim {
int Version() {
    return 1;
}
} // namespace qxsim
