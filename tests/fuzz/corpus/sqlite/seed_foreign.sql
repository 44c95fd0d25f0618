CREATE TABLE "odd name"("1st col" INTEGER, "x-y" VARCHAR(10), z BLOB, zz);
INSERT INTO "odd name" VALUES(1, 'a', x'00410042', NULL), ('2.5', 'bb ', x'41', 3);
CREATE VIEW v AS SELECT "1st col" * 2 AS doubled, typeof(z) FROM "odd name";
CREATE TABLE empty(a TEXT, b REAL);
CREATE TABLE nums(a);
INSERT INTO nums VALUES('1e5'), ('.'), (''), ('abc');
