CREATE TABLE kits (
    workspace_id TEXT NOT NULL,
    id TEXT NOT NULL,
    name TEXT NOT NULL CHECK (length(CAST(name AS BLOB)) BETWEEN 1 AND 80),
    description TEXT NOT NULL DEFAULT '' CHECK (length(CAST(description AS BLOB)) <= 500),
    version INTEGER NOT NULL CHECK (version >= 1),
    definition_json TEXT NOT NULL CHECK (length(CAST(definition_json AS BLOB)) <= 262144),
    created_at_utc_ms INTEGER NOT NULL,
    updated_at_utc_ms INTEGER NOT NULL,
    PRIMARY KEY (workspace_id, id)
);
CREATE TABLE kit_instances (
    id TEXT NOT NULL PRIMARY KEY,
    table_id TEXT NOT NULL REFERENCES local_tables(id) ON DELETE CASCADE,
    kit_id TEXT NOT NULL,
    kit_version INTEGER NOT NULL CHECK (kit_version >= 1),
    mapping_json TEXT NOT NULL CHECK (length(CAST(mapping_json AS BLOB)) <= 16384),
    created_at_utc_ms INTEGER NOT NULL,
    updated_at_utc_ms INTEGER NOT NULL
);
CREATE INDEX kit_instances_kit ON kit_instances(kit_id);
CREATE INDEX kit_instances_table ON kit_instances(table_id);
CREATE TABLE kit_instance_fields (
    field_id TEXT NOT NULL PRIMARY KEY REFERENCES local_fields(id) ON DELETE CASCADE,
    instance_id TEXT NOT NULL REFERENCES kit_instances(id) ON DELETE CASCADE,
    step_id TEXT NOT NULL,
    UNIQUE (instance_id, step_id)
);
