CREATE TABLE custom_http_key_origin (
    credential_id TEXT NOT NULL PRIMARY KEY REFERENCES provider_credential(id) ON DELETE CASCADE,
    origin TEXT NOT NULL CHECK (length(CAST(origin AS BLOB)) BETWEEN 1 AND 2048)
);
