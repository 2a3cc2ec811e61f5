/* SPDX-License-Identifier: MIT */
/* Gives the scratch wiringPi a real use of the stand-in libcrypt.so.1, as
 * the real library has: an executable linked against it must then find
 * that library, or the link fails. */
int devconfig_standin_crypt(void);
int devconfig_scratch_uses_crypt(void) { return devconfig_standin_crypt(); }
