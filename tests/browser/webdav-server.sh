#!/usr/bin/env bash
# The storage tests' WebDAV server for a browser test: Apache httpd with mod_dav behind basic authentication, over
# TLS with a certificate of a CA made here, on 127.0.0.1:PORT, its WebDAV root at /owncloud/remote.php/webdav.
# It runs inside the test's device (as the C++ tests' server does: one process, the device's root), with its files
# in FOLDER of the device; the program trusts FOLDER/ca.pem through its "TrustedCertificateAuthorityFile" setting.
# The served files are FOLDER/www. Ends when it is killed.
#   webdav-server.sh DEVICE FOLDER PORT USER PASSWORD       (TESSALY_BUILD_DIR: the build, for tools/device)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
usage="usage: webdav-server.sh DEVICE FOLDER PORT USER PASSWORD"
# Absolute: the script works from the device's folder below.
device=$(cd "${1:?$usage}" && pwd)
folder=${2:?$usage}
port=${3:?$usage}
user=${4:?$usage}
password=${5:?$usage}
host_folder=$device$folder
webdav=/owncloud/remote.php/webdav
modules=/usr/lib/apache2/modules

rm -rf "$host_folder"
mkdir -p "$host_folder/www"
cd "$host_folder"

# The CA and the server certificate it signs, for 127.0.0.1 and localhost.
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca-key.pem -out ca.pem -days 2 -subj "/CN=Tessaly Test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout server-key.pem -out server.csr -subj "/CN=localhost" 2>/dev/null
printf '%s\n' "basicConstraints=critical,CA:FALSE" "subjectAltName=IP:127.0.0.1,DNS:localhost" \
  "extendedKeyUsage=serverAuth" "authorityKeyIdentifier=keyid" > server.ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca-key.pem -CAcreateserial -out server.pem -days 2 \
  -extfile server.ext 2>/dev/null
htpasswd -bc users "$user" "$password" 2>/dev/null

{
  printf 'ServerRoot "%s"\nServerName 127.0.0.1\nListen 127.0.0.1:%s\n' "$folder" "$port"
  printf 'PidFile %s/httpd.pid\nErrorLog %s/error.log\n' "$folder" "$folder"
  for module in mpm_event authz_core authz_user authn_core authn_file auth_basic dav dav_fs alias ssl socache_shmcb; do
    printf 'LoadModule %s_module %s/mod_%s.so\n' "$module" "$modules" "$module"
  done
  printf 'User mobile\nGroup mobile\nDAVLockDB %s/davlock\nDocumentRoot %s/www\n' "$folder" "$folder"
  printf 'Alias %s %s/www\n' "$webdav" "$folder"
  printf '<Directory %s/www>\n  Require all granted\n</Directory>\n' "$folder"
  printf '<Location %s>\n  DAV On\n  AuthType Basic\n  AuthName "webdav"\n  AuthUserFile %s/users\n' "$webdav" "$folder"
  printf '  Require valid-user\n</Location>\n'
  printf 'SSLEngine on\nSSLSessionCache none\nSSLCertificateFile %s/server.pem\n' "$folder"
  printf 'SSLCertificateKeyFile %s/server-key.pem\n' "$folder"
} > httpd.conf

# Apache would serve as the user it names once it may change ids (root in the device may, as on the phone); it
# serves as root, as the program's tests expect of it.
exec "$here/../../tools/device" run "$device" -- setpriv --inh-caps=-setuid,-setgid --ambient-caps=-setuid,-setgid \
  --bounding-set=-setuid,-setgid -- /usr/sbin/apache2 -f "$folder/httpd.conf" -X -DFOREGROUND
